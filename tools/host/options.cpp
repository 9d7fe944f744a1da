/*
 * Turns the command line into an options record and builds the help text from the same table. Each
 * row of kOptions names a setter, and the setters share one signature: they store the value and
 * return true, or put a reason in *error and return false. Arguments that are requests go through
 * add_request instead. Single values are overwritten when an option is repeated, while patterns,
 * knobs and requests pile up in order. Some setters also record that an option was given or switch
 * on another one, so later code can tell an explicit value from a default.
 */
#include "tools/host/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "common/option_table.h"
#include "common/write_all.h"
#include "tools/host/config_file.h"
#include "tools/run/expectations.h"
#include "tools/run/run_model.h"

namespace mmi {

namespace {

// Takes the text as a whole or not at all: "12" gives 12, while "12x" stops at the x and fails.
// *value is written only on success, so callers may pass a field of options directly. strtol also
// accepts leading blanks and a sign, so "-3" is a valid result here; a caller that wants digits
// alone has to check for that itself, as set_repeat does.
bool parse_int(const std::string& text, int* value) {
  if (text.empty()) return false;
  // strtol reports overflow through errno and does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // errno catches numbers outside the range of long. The two comparisons matter where long is
  // wider than int: 3000000000 fits a 64-bit long but must not be cut down to an int.
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// The field is a template argument, so each instance is an ordinary function that a table row can
// point to. Any text is accepted, the empty one included, and a repeated option replaces the
// earlier text.
template <std::string options::*field>
bool set_text(options* parsed, const std::string& value, std::string*) {
  parsed->*field = value;
  return true;
}

// For the options without a value, whose rows have nullptr as the value's name. It can only switch
// a field on, so repeating the option changes nothing.
template <bool options::*field>
bool set_flag(options* parsed, const std::string&, std::string*) {
  parsed->*field = true;
  return true;
}

// The split comes first, so a text it refuses touches neither config nor config_given. When
// add_setting refuses the pair, its own reason is kept and the option and key are put in front of
// it.
bool set_config(options* parsed, const std::string& value, std::string* error) {
  setting pair;
  if (!split_setting(value, &pair)) {
    *error = "--config expects KEY=VALUE, got \"" + value + "\"";
    return false;
  }
  parsed->config_given = true;
  if (add_setting(pair, &parsed->config, error)) return true;
  *error = "--config " + pair.first + ": " + *error;
  return false;
}

// Fills the same list as --config, so the two can be mixed on one command line. config_given is
// set even if the file turns out to hold no setting, and load_module's note about an unused
// configuration depends on that flag, not on the list.
bool set_config_file(options* parsed, const std::string& value, std::string* error) {
  parsed->config_given = true;
  return read_config_file(value, &parsed->config, error);
}

// Read here, like --config-file, before anything moves the working
// directory; a limits file is a few lines, so a bound keeps a mistaken
// path (a device, a huge file) from being read whole.
constexpr std::size_t kMaxLimitsFileBytes = 1 << 20;

// Works in three steps whose order matters: read up to the bound, tell a failed read from a normal
// end, then check the size before anything is parsed.
bool set_limits_file(options* parsed, const std::string& value, std::string* error) {
  std::ifstream file(value, std::ios::binary);
  std::string text;
  if (file) {
    char chunk[4096];
    // The last read usually comes up short, which makes the stream false although bytes have
    // arrived, so gcount has to be asked too. A file of 5000 bytes gives 4096, then 904 with the
    // stream already false, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
      text.append(chunk, static_cast<std::size_t>(file.gcount()));
      // Leaves the loop with at most one chunk more than the bound in memory. A file of exactly
      // 1048576 bytes, 256 full chunks, is still accepted.
      if (text.size() > kMaxLimitsFileBytes) break;
    }
  }
  // Reading to the end sets both the fail and the end-of-file state, so testing the stream alone
  // would refuse every file that was read whole. Failure without end of file means that it could
  // not be opened or that reading broke off.
  if (!file && !file.eof()) {
    *error = "--limits: cannot read " + value;
    return false;
  }
  if (text.size() > kMaxLimitsFileBytes) {
    *error =
        "--limits: " + value + " is larger than " + std::to_string(kMaxLimitsFileBytes) + " bytes";
    return false;
  }
  std::string why;
  if (!parse_limits_file(text, &parsed->limit_overrides, &why)) {
    *error = "--limits: " + value + ":" + why.substr(std::string("line ").size());
    return false;
  }
  return true;
}

// parse_int leaves run_mode alone when it fails, so the field can be its target. Negative numbers
// pass. run_mode_given lets load_module tell an explicit 0 from the default 0.
bool set_run_mode(options* parsed, const std::string& value, std::string* error) {
  if (!parse_int(value, &parsed->run_mode)) {
    *error = "--run-mode expects a number, got \"" + value + "\"";
    return false;
  }
  parsed->run_mode_given = true;
  return true;
}

// clang-format off
struct dispatch_row {
  const char* name;
  dispatch_kind kind;
  int wcn_version;  // for wcntest()
};
// prima and pronto reach the same function and differ only in the number it gets, so "prima"
// selects the same call as "wcn:0" and "pronto" the same as "wcn:1". The other rows carry 1, the
// default in options, and call_module does not use the number for their kinds.
const dispatch_row kDispatchers[] = {
  {"entry",  dispatch_kind::entry, 1},
  {"prima",  dispatch_kind::wcn,   0},
  {"pronto", dispatch_kind::wcn,   1},
  {"bcm",    dispatch_kind::bcm,   1},
  {"ath",    dispatch_kind::ath,   1},
};
// clang-format on
constexpr char kWcnPrefix[] = "wcn:";  // wcn:N, wcntest(N)

// Tries the fixed names first, as whole words, and the numbered form after them. A successful call
// sets both the kind and the number, so nothing of an earlier --dispatch survives a later one.
// dispatch_text keeps the user's own spelling, which load_module quotes in its note.
bool set_dispatch(options* parsed, const std::string& value, std::string* error) {
  parsed->dispatch_text = value;
  for (const dispatch_row& row : kDispatchers) {
    if (value == row.name) {
      parsed->dispatch = row.kind;
      parsed->wcn_version = row.wcn_version;
      return true;
    }
  }
  // sizeof counts the terminating zero, hence the minus one: for "wcn:3" four characters are
  // compared and "3" is parsed. A bare "wcn:" leaves an empty text, which parse_int refuses.
  if (value.compare(0, sizeof kWcnPrefix - 1, kWcnPrefix) == 0 &&
      parse_int(value.substr(sizeof kWcnPrefix - 1), &parsed->wcn_version)) {
    parsed->dispatch = dispatch_kind::wcn;
    return true;
  }
  *error = "--dispatch expects entry, prima, pronto, wcn:N, bcm or ath, got \"" + value + "\"";
  return false;
}

// Switching sim on here means that --sim need not be given as well, and that the order of the two
// options does not matter.
bool set_sim_state(options* parsed, const std::string& value, std::string*) {
  parsed->sim_state = value;
  parsed->sim = true;
  return true;
}

// Only the presence of '=' is checked. The text is kept unsplit and in order, so whoever reads
// sim_knobs has to judge the key and the value.
bool set_sim_knob(options* parsed, const std::string& value, std::string* error) {
  if (value.find('=') == std::string::npos) {
    *error = "--sim-knob expects KEY=VALUE, got \"" + value + "\"";
    return false;
  }
  parsed->sim_knobs.push_back(value);
  parsed->sim = true;
  return true;
}

// Also quoted in the error message, where it is converted to long so that it prints as 10000000
// without decimals. The help text of --timeout holds the same number by hand.
constexpr double kLongestTimeoutS = 1e7;  // past any run; keeps the deadline's arithmetic exact

// timeout_s is written only after every check has passed, which set_teardown_timeout relies on.
// The character test also rules out signs and exponents, so "-5" and "1e3" are refused although
// strtod would take them.
bool set_timeout(options* parsed, const std::string& value, std::string* error) {
  char* end = nullptr;
  errno = 0;
  // Decimal only: strtod would also take hexadecimal ("0x10" as 16 s),
  // "inf" and "nan".
  bool decimal = value.find_first_not_of("0123456789.") == std::string::npos;
  double seconds = std::strtod(value.c_str(), &end);
  // The character test lets stray dots through, and *end catches them: "1.2.3" stops before ".3",
  // and a lone "." converts nothing. Zero is refused because a timeout_s of 0 means that there is
  // no bound.
  if (value.empty() || !decimal || errno != 0 || end == nullptr || *end != '\0' ||
      !std::isfinite(seconds) || seconds <= 0 || seconds > kLongestTimeoutS) {
    *error = "--timeout expects a decimal number of seconds above 0 and at most " +
             std::to_string(static_cast<long>(kLongestTimeoutS)) + ", got \"" + value + "\"";
    return false;
  }
  parsed->timeout_s = seconds;
  return true;
}

// The help texts of --repeat state this limit by hand, so they have to follow a change here.
constexpr int kMostRounds = 1000000;  // a soak run of days, not a typo's billions

// The digit test rules out a sign or a leading blank, which parse_int would accept, as in "+5". An
// empty value passes that test but fails in parse_int. The result goes through a local variable,
// so a refused number such as 0 never reaches repeat, where 0 means that the option was not given.
bool set_repeat(options* parsed, const std::string& value, std::string* error) {
  int rounds = 0;
  if (value.find_first_not_of("0123456789") != std::string::npos || !parse_int(value, &rounds) ||
      rounds < 1 || rounds > kMostRounds) {
    *error = "--repeat expects a number of rounds from 1 to " + std::to_string(kMostRounds) +
             ", got \"" + value + "\"";
    return false;
  }
  parsed->repeat = rounds;
  return true;
}

// Serves both --only and --skip, each with its own list. The setter is not told which option
// called it, so the message names both.
template <std::vector<std::string> options::*field>
bool add_pattern(options* parsed, const std::string& value, std::string* error) {
  if (value.empty()) {
    *error = "--only and --skip expect a pattern, got an empty one";
    return false;
  }
  (parsed->*field).push_back(value);
  return true;
}

// Borrows set_timeout for the same format and range. That function writes to timeout_s, so the
// request timeout is saved first and put back afterwards: "--timeout 5 --teardown-timeout 30" ends
// with 5 and 30. After a refusal there is nothing to restore.
bool set_teardown_timeout(options* parsed, const std::string& value, std::string* error) {
  double before = parsed->timeout_s;
  if (!set_timeout(parsed, value, error)) {
    // set_timeout's message begins with its own option name, and swapping that beginning makes the
    // error name the option that the user typed. The message must therefore keep starting with
    // "--timeout".
    error->replace(0, std::string("--timeout").size(), "--teardown-timeout");
    return false;
  }
  parsed->teardown_timeout_s = parsed->timeout_s;
  parsed->timeout_s = before;
  return true;
}

// Reduced to a flag once the word is known to be one of the two, so a later "real" undoes an
// earlier "simulated".
bool set_clock(options* parsed, const std::string& value, std::string* error) {
  if (value != "real" && value != "simulated") {
    *error = "--clock expects real or simulated, got \"" + value + "\"";
    return false;
  }
  parsed->simulated_clock = value == "simulated";
  return true;
}

// The word itself is stored, because "auto" can only be settled when the outputs are opened.
// coloured() in outputs.cpp takes any word besides auto and always as never, so a misspelling has
// to be stopped here.
bool set_color(options* parsed, const std::string& value, std::string* error) {
  if (value != "auto" && value != "always" && value != "never") {
    *error = "--color expects auto, always or never, got \"" + value + "\"";
    return false;
  }
  parsed->color = value;
  return true;
}

// clang-format off
const option_row<options> kOptions[] = {
  {"module",       0,   "PATH",      set_text<&options::module_path>,  "module library (default: mmi_wifi.so beside mmi-host, or in ../lib/mmi/ when installed)"},
  {"config",       0,   "KEY=VALUE", set_config,                       "a configuration value of the module; repeatable; the value is everything after the first '=', verbatim"},
  {"config-file",  0,   "FILE",      set_config_file,                  "KEY=VALUE lines, as --config; at most 1 MiB and, with --config, 1000 settings"},
  {"run-mode",     0,   "N",         set_run_mode,                     "the host's run mode (default 0; 1 declines requests)"},
  {"dispatch",     0,   "WHICH",     set_dispatch,                     "entry (default: the module's entry), prima, pronto, wcn:N, bcm or ath (that dispatcher, called directly; configuration and run mode then play no part)"},
  {"script",       'f', "FILE",      set_text<&options::script_file>,  "the request script from FILE instead of standard input, read and checked whole before the first request: a bad line ends the run at once, with its line number, the phone untouched"},
  {"verdicts",     0,   nullptr,     set_flag<&options::verdicts>,     "one line per request on standard error: pass or fail and, in parentheses, its duration and notes"},
  {"color",        0,   "WHEN",      set_color,                        "failures and the differing rows of an expectation in colour: auto (default: when standard error is a terminal and NO_COLOR is not set), always or never"},
  {"module-log",   0,   "FILE",      set_text<&options::module_log>,   "what the module and its commands write to standard error (its log, the tools' output) goes to FILE; standard error keeps mmi-host's own lines"},
  {"strict",       0,   nullptr,     set_flag<&options::strict>,       "a request that gets no reply at all fails (unless the script states what it expects of it), and a configuration key the module never read ends the run with status 2"},
  {"allow-unknown", 0,  nullptr,     set_flag<&options::allow_unknown>, "send script lines that are no request of the dispatcher as they are, instead of refusing them when read (with a module other than mmi_wifi.so no request is refused)"},
  {"fail-fast",    0,   nullptr,     set_flag<&options::fail_fast>,    "stop after the first failed request; the rest are recorded as not run"},
  {"repeat",       0,   "N",         set_repeat,                       "the script's main part N times in this one process (1 to 1000000), then its teardown once; one report, each request's record with its round"},
  {"only",         0,   "PATTERN",   add_pattern<&options::only>,      "run only the requests whose text matches PATTERN, a shell pattern ('tx 11n *'); repeatable; the others are recorded as skipped"},
  {"skip",         0,   "PATTERN",   add_pattern<&options::skip>,      "leave out the requests whose text matches PATTERN, likewise; repeatable; the teardown is never left out"},
  {"teardown-timeout", 0, "SECONDS", set_teardown_timeout,             "the bound of the script's teardown, from its start or from the timeout or signal it follows (default 60); past it the run ends"},
  {"limits",       0,   "FILE",      set_limits_file,                  "measurement limits by name, one 'NAME LIMITS' line each ('rx_good >= 950'), in place of the script's"},
  {"timeout",      0,   "SECONDS",   set_timeout,                      "a request that runs longer ends the run: recorded as timed out, every process mmi-host started is ended; decimal, above 0, at most 10000000 (about 115 days)"},
  {"report",       0,   "FILE",      set_text<&options::report>,       "the run as JSON Lines: a header, one record per request written as it ends, a closing record"},
  {"junit",        0,   "FILE",      set_text<&options::junit>,        "the run as JUnit XML, one test case per request"},
  {"timeline",     0,   "FILE",      set_text<&options::timeline>,     "the run as a picture (SVG): a lane per thread, a bar per command, the requests as bands by outcome"},
  {"trace-events", 0,   "FILE",      set_text<&options::trace_events>, "the run as trace-event JSON, for Perfetto and chrome://tracing"},
  {"results",      0,   "DB",        set_text<&options::results>,      "when the run ends, its report (--report) goes into this results database: a SQLite file or postgresql://...; a failed ingest keeps the file and the exit status"},
  {"station",      0,   "ID",        set_text<&options::station>,      "the test station's id, for the report and JUnit file"},
  {"phone",        0,   "ID",        set_text<&options::phone>,        "the phone's id (serial number), likewise"},
  {"trace",        0,   nullptr,     set_flag<&options::trace>,        "every command the module runs, on standard error, with its time and thread"},
  {"sim",          0,   nullptr,     set_flag<&options::sim>,          "run on a simulated phone (a fresh temporary one, removed when the run ends)"},
  {"sim-state",    0,   "DIR",       set_sim_state,                    "the simulated phone's state directory, kept (implies --sim)"},
  {"sim-knob",     0,   "KEY=VALUE", set_sim_knob,                     "a scenario setting of the simulated phone; repeatable (implies --sim)"},
  {"clock",        0,   "WHICH",     set_clock,                        "real (default) or simulated: with --sim, the module's pauses, the tools' delays, --timeout, pause lines and every recorded time on a clock that moves only while nothing runs, so a run gives the same times on any machine in a fraction of the time"},
  {"reply-log",    0,   "FILE",      set_text<&options::reply_log>,    "a record of every request, reply and verdict, for tests"},
  {"help",         'h', nullptr,     set_flag<&options::help>,         "this text"},
  {"version",      'V', nullptr,     set_flag<&options::version>,      "mmi-host's version and the module's (read from its file, not loaded); exit status 1 when it is unreadable"},
};
// clang-format on

constexpr help_layout kHelpLayout = {24, 78, "h"};  // "-h, --help", "--version, -V"

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// A raw string, printed as it stands: its line breaks and indentation are the output. A closing
// parenthesis directly followed by a double quote would end it early. It stops after "Options:" so
// that the generated list can follow.
constexpr char kUsageHead[] = R"(Usage: mmi-host [options] [REQUEST...]

Loads the Wi-Fi test module as the factory test host does and runs requests
through it, one after another in this one process, so the module's state
carries over from request to request. Each REQUEST is one request, its words
split on blanks ("tx 11n 36 ht20"); with none, requests are read from the
file of -f, else from standard input, one per line: the request script.

Standard output carries the module's replies, verbatim and nothing else; the
module's log, its diagnostics and the output of the commands it runs go to
standard error, and so do mmi-host's own notes and, after the last request,
a summary line with the counts passed, failed and not run and the time.

Without --sim the module's commands go to this machine's own tools
(insmod, iwpriv, wl, ...), as they would on a phone. A unique beginning of
an option's name will do: --verd for --verdicts.

Options:
)";

// Begins with the row for "--", which is no entry of kOptions and is lined up by hand with the
// generated rows above it.
constexpr char kUsageTail[] = R"(  --                    the arguments after it are requests

Request script: one request per line; blank lines and lines whose first
non-blank character is # are skipped. Under a request, lines that state what
it must give (indented by convention):
  > TEXT                one reply line, exactly TEXT (a lone > is an empty
                        line)
  ~ REGEX               one reply line matching the POSIX extended regular
                        expression REGEX as a whole
  = pass | = fail | = N the verdict
  @ NAME  SOURCE  LIMITS  [UNIT]
                        a measurement, fields two blanks apart: SOURCE is a
                        regular expression with one group read from the
                        replies, or = EXPRESSION over earlier measurements;
                        LIMITS is >= LOW, <= HIGH, LOW..HIGH or == VALUE
The replies are taken as lines (split at line feeds); with any > or ~ lines
they must match those one for one, in order and number. A request that
differs fails; standard error shows expected and received side by side.
Lines are at most 65536 bytes; a longer line, or one holding a NUL byte, is
refused with its number, and so is a request's 1001st line under it (or
one past 1 MiB of them). Directive lines shape the run:
  teardown:             the requests after it run however the rest ended
                        (a failure, --timeout, a signal), bounded by
                        --teardown-timeout; a second signal ends at once
  pause MS              wait MS milliseconds (1 to 3600000), calling nothing
  retry N after MS      under a request: a failed one runs again, up to N
                        more times (1 to 100), MS apart (0 to 600000); the
                        last attempt decides
  dispatch: WHICH       at the script's head, before its steps: as
                        --dispatch WHICH (in a -f script it sets it)
  chip: CHIP            likewise: as --sim-knob chip=CHIP
A request line that is none of the requests the dispatcher answers is
refused, naming the nearest; --allow-unknown sends it as it is.
Example:
  on
    > WIFI on success!
  state
    ~ wifi scan ap count: [1-9][0-9]*
    >
    > WIFI test success!
    @ aps  wifi scan ap count: ([0-9]+)  >= 1  access points
    = pass

Environment (read by the shim that watches the module's calls):
  MMI_TRACE=1           as --trace
  MMI_TRACE_FILE=PATH   append one tab-separated record per system, popen
                        and pthread_create call to PATH
  MMI_FAULT=LIST        make calls fail on purpose, e.g. popen=2,system=1:
                        the Nth call of system (returns -1), popen (NULL,
                        errno EMFILE) or pthread_create (EAGAIN)

Exit status:
  0    every request passed
  1    a request failed (its verdict, the script's expectations, --strict),
       or the module ended the process
  2    usage error, closed standard output, unreadable standard input,
       a refused script line (in a -f script found before the first
       request), under --strict a configuration key the module never read
  3    a request ran past --timeout
  4    a reply could not be written to standard output
  5    a report, JUnit file, reply log, timeline or trace-event file could
       not be written whole (standard error names it)
  129  ended by SIGHUP;  130 by SIGINT or a command ended by Ctrl-C;
  131  by SIGQUIT or a command ended by it;  143 by SIGTERM
However the run ends, the processes mmi-host started are ended with it.

Example:
  mmi-host --sim --verdicts "testmode on" "tx 11n 36 ht20"
  mmi-host --sim --verdicts -f tools/examples/wcn-factory.txt
)";

// An argument taken as a request, or false with why: one with no words
// would send the module nothing, and an expectation line belongs in a
// script, under its request, not on the command line.
// Before "--" no request starts with '-': such an argument is a mistyped
// option.
bool add_request(options* parsed, const std::string& argument, bool after_dashes,
                 std::string* error) {
  // An empty argument is fine to index, since a std::string yields a zero character there, and it
  // falls through to the next check. After "--" a leading '-' is allowed.
  if (!after_dashes && argument[0] == '-') {
    *error = "unknown option " + in_quotes(argument);
    return false;
  }
  // True for an empty argument as well as for one of blanks and tabs alone.
  if (argument.find_first_not_of(" \t") == std::string::npos) {
    *error = "an empty request " + in_quotes(argument);
    return false;
  }
  // Applies after "--" too, so that separator does not turn an expectation into a request.
  if (is_expectation_line(argument)) {
    *error = in_quotes(argument) + " is an expectation line, not a request: give it in a script";
    return false;
  }
  // Kept as one unsplit text. A list that is not empty also tells run_outputs::open that standard
  // input is not the script, unless a script file is named.
  parsed->requests.push_back(argument);
  return true;
}

}  // namespace

// The setters write straight into *parsed as they run, so after a false return it may be partly
// filled and should not be used for a run.
bool parse_options(int argc, char** argv, options* parsed, std::string* error) {
  return parse_into(kOptions, argc, argv, parsed, add_request, &parsed->given, error);
}

// Gives callers outside this file the same names and checks as the option. The error text
// therefore speaks of --dispatch wherever the value came from.
bool set_dispatcher(options* parsed, const std::string& value, std::string* error) {
  return set_dispatch(parsed, value, error);
}

// The order is fixed by the texts themselves: the head ends with the list's heading and the tail
// starts with the list's last row.
std::string usage_text() {
  return kUsageHead + options_help(texts_of(kOptions), kHelpLayout) + kUsageTail;
}

int show_usage() {
  write_all(1, usage_text());
  return kExitPassed;
}

int command_line_error(const std::string& reason) {
  write_command_line_error("mmi-host", reason);
  return kExitUsage;
}

}  // namespace mmi
