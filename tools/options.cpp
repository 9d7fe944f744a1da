/*
 * Turns the command line into an options record and holds the help text. parse_options goes
 * through argv once, left to right: bare words become requests, flags set a field, and a value
 * goes through one of the small parsers or is stored as it stands. The first problem puts a
 * message in *error and returns false; what was stored before it stays in *parsed, so the record
 * is complete only after true. read_config_file appends to the same list as --config, which keeps
 * the settings in command-line order.
 */
#include "tools/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/line_reader.h"

namespace mmi_cli {

namespace {

// Takes a decimal number that fills the text to its end: "-1" passes, "7x" and "" do not. strtol
// skips leading blanks, so " 7" passes too. *value is written only on success.
bool parse_int(const std::string& text, int* value) {
  if (text.empty()) return false;
  // strtol reports overflow through errno and does not reset it on success, so an old error would
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, 3000000000 parses without an error; the range test refuses it before
  // the cast to int could change it.
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// KEY=VALUE: the value is everything after the first '=', blanks included,
// because the module compares it character for character.
bool split_setting(const std::string& text, std::pair<std::string, std::string>* setting) {
  std::size_t equals = text.find('=');
  // An empty key is refused, an empty value is not: "=x" fails, "K=" gives K with "", and "a=b=c"
  // gives a with "b=c".
  if (equals == std::string::npos || equals == 0) return false;
  *setting = {text.substr(0, equals), text.substr(equals + 1)};
  return true;
}

// KEY=VALUE lines; blank lines and lines starting with '#' are skipped, a
// trailing carriage return is dropped (files written on other systems).
// Lines are bounded (a device or a runaway file is refused, not read whole)
// and may not hold a NUL, which would cut the value the module sees.
bool read_config_file(const std::string& path, options* parsed, std::string* error) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read config file " + path + ": " + std::strerror(errno);
    return false;
  }
  line_reader reader(fd);
  std::string line;
  bool good = true;
  // good is tested before the next read, so nothing is read after the first bad line and its
  // message is not overwritten.
  for (line_status status; good && (status = reader.next(&line)) != line_status::end;) {
    // A status other than line or end means that the reader refused the line or could not read;
    // errno_value() goes into the message for the second case.
    if (status != line_status::line) {
      *error = "config file " + line_problem(path, reader.line_number(), status, reader.errno_value());
      // Only the first character decides: a '#' after blanks does not make a comment here, and
      // such a line is split as a setting.
      good = false;
    } else if (!line.empty() && line[0] != '#') {
      std::pair<std::string, std::string> setting;
      if (!split_setting(line, &setting)) {
        *error = path + ":" + std::to_string(reader.line_number()) + ": expected KEY=VALUE";
        good = false;
      } else {
        // Settings from the lines before a bad one stay in the list; the false result tells the
        // caller to drop them.
        parsed->config.push_back(setting);
      }
    }
  }
  // The loop has no early return, so this one close serves both the good and the failed outcome.
  close(fd);
  // Records that a config file was named, not that it held a setting: an empty file sets it too.
  parsed->config_given = true;
  return good;
}

// strtod allows fractions and exponents, so "0.5" and "1e3" pass, while "0", "-1", "5s" and "inf"
// fail. *seconds keeps its old value on failure.
bool parse_seconds(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // NaN makes both value <= 0 and value > 1e7 false, so isfinite has to catch it. The upper bound
  // itself, 1e7, is accepted.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e7) return false;
  *seconds = value;
  return true;
}

// prima and pronto are short names for wcn with version 0 and 1. "wcn:3" stores 3, and "wcn:"
// fails because parse_int refuses empty text.
bool parse_dispatch(const std::string& text, options* parsed) {
  // Keeps the spelling the user gave, since dispatch and wcn_version alone cannot tell "prima"
  // from "wcn:0".
  parsed->dispatch_text = text;
  if (text == "entry") {
    parsed->dispatch = dispatch_kind::entry;
  } else if (text == "prima" || text == "pronto") {
    parsed->dispatch = dispatch_kind::wcn;
    parsed->wcn_version = text == "prima" ? 0 : 1;
  } else if (text.compare(0, 4, "wcn:") == 0) {
    // The kind is set before the number is parsed, so a bad number leaves wcn behind together with
    // the false result.
    parsed->dispatch = dispatch_kind::wcn;
    return parse_int(text.substr(4), &parsed->wcn_version);
  } else if (text == "bcm") {
    parsed->dispatch = dispatch_kind::bcm;
  } else if (text == "ath") {
    parsed->dispatch = dispatch_kind::ath;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Starts at argv[1], the first word after the program name. Options and requests may be mixed in
// any order until "--"; requests keep the order in which they were given.
bool parse_options(int argc, char** argv, options* parsed, std::string* error) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // The test of options_done matters here: after "--" a "-V" is a request and must keep its
    // spelling.
    if (!options_done && argument == "-V") argument = "--version";
    // An empty argument is stored as a request; it is not taken for an option or reported here.
    if (options_done || argument.empty() || argument[0] != '-') {
      parsed->requests.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_done = true;
      continue;
    }
    // No test of options_done is needed at this point, because the branch above has already taken
    // every argument that follows "--".
    if (argument == "-h") argument = "--help";
    // No request starts with '-': such an argument is a mistyped option.
    if (argument.compare(0, 2, "--") != 0) {
      *error = "unknown option " + argument;
      return false;
    }
    std::string name = argument;
    std::string value;
    bool has_value = false;
    // Splits at the first '=' only: "--config=K=a=b" gives the name "--config" and the value
    // "K=a=b", which split_setting then divides into K and "a=b".
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    // Options that take no value.
    if (name == "--verdicts" || name == "--trace" || name == "--sim" || name == "--help" ||
        name == "--version" || name == "--strict" || name == "--fail-fast") {
      // has_value records that an '=' was there, so "--trace=" is refused as well, although its
      // value is empty.
      if (has_value) {
        *error = name + " takes no value";
        return false;
      }
      if (name == "--verdicts") parsed->verdicts = true;
      if (name == "--trace") parsed->trace = true;
      if (name == "--sim") parsed->sim = true;
      if (name == "--help") parsed->help = true;
      if (name == "--version") parsed->version = true;
      if (name == "--strict") parsed->strict = true;
      if (name == "--fail-fast") parsed->fail_fast = true;
      continue;
    }
    // Checked before a value is looked for, so a mistyped last option is reported as unknown and
    // not as lacking a value. A new option with a value needs its name here and a branch in the
    // chain below; with the name alone, its value would be dropped without a message.
    if (name != "--module" && name != "--config" && name != "--config-file" && name != "--run-mode" &&
        name != "--dispatch" && name != "--sim-state" && name != "--sim-knob" && name != "--reply-log" &&
        name != "--report" && name != "--junit" && name != "--timeline" && name != "--trace-events" &&
        name != "--timeout" && name != "--station" &&
        name != "--phone") {
      *error = "unknown option " + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 == argc) {
        *error = name + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like: "--report --trace" stores "--trace" as the
      // report path and does not turn tracing on. Advancing i keeps the loop from reading the
      // value again as a request or an option.
      value = argv[++i];
    }
    if (name == "--module") {
      // An option that assigns a field, like this one, keeps the last value when repeated;
      // --config and --sim-knob add to a list.
      parsed->module_path = value;
    } else if (name == "--config") {
      std::pair<std::string, std::string> setting;
      if (!split_setting(value, &setting)) {
        *error = "--config expects KEY=VALUE, got \"" + value + "\"";
        return false;
      }
      parsed->config.push_back(setting);
      parsed->config_given = true;
    } else if (name == "--config-file") {
      if (!read_config_file(value, parsed, error)) return false;
    } else if (name == "--run-mode") {
      if (!parse_int(value, &parsed->run_mode)) {
        *error = "--run-mode expects a number, got \"" + value + "\"";
        return false;
      }
      // Tells an explicit "--run-mode 0" from no option at all, which the number alone could not.
      parsed->run_mode_given = true;
    } else if (name == "--dispatch") {
      if (!parse_dispatch(value, parsed)) {
        *error = "--dispatch expects entry, prima, pronto, wcn:N, bcm or ath, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--sim-state") {
      parsed->sim_state = value;
      // The state directory and the knobs imply simulation, so --sim may be left out and its
      // position does not matter.
      parsed->sim = true;
    } else if (name == "--sim-knob") {
      if (value.find('=') == std::string::npos) {
        *error = "--sim-knob expects KEY=VALUE, got \"" + value + "\"";
        return false;
      }
      // Stored as one piece of text, unlike --config, whose pair is split here.
      parsed->sim_knobs.push_back(value);
      parsed->sim = true;
    } else if (name == "--reply-log") {
      parsed->reply_log = value;
    } else if (name == "--report") {
      parsed->report = value;
    } else if (name == "--junit") {
      parsed->junit = value;
    } else if (name == "--timeline") {
      parsed->timeline = value;
    } else if (name == "--trace-events") {
      parsed->trace_events = value;
    } else if (name == "--timeout") {
      if (!parse_seconds(value, &parsed->timeout_s)) {
        *error = "--timeout expects a number of seconds above 0, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--station") {
      parsed->station = value;
    } else if (name == "--phone") {
      parsed->phone = value;
    }
  }
  // Combinations are not judged here: --help only sets its flag, and a bad option after it still
  // makes the parse fail.
  return true;
}

// The option names and defaults are repeated by hand, so a change in parse_options needs one here
// too. The raw string needs no escapes, but it ends at the first closing parenthesis directly
// followed by a double quote, so the text must not contain that pair.
std::string usage_text() {
  return R"(Usage: mmi-host [options] [REQUEST...]

Loads the Wi-Fi test module as the factory test host does and runs requests
through it, one after another in this one process, so the module's state
carries over from request to request. Each REQUEST is one request, its words
split on blanks ("tx 11n 36 ht20"); with none, requests are read from
standard input, one per line: the request script.

Standard output carries the module's replies, verbatim and nothing else; the
module's log, its diagnostics and the output of the commands it runs go to
standard error, and so do mmi-host's own notes and, after the last request,
a summary line with the counts passed, failed and not run and the time.

Without --sim the module's commands go to this machine's own tools
(insmod, iwpriv, wl, ...), as they would on a phone.

Options:
  --module PATH         module library (default: mmi_wifi.so beside mmi-host,
                        or in ../lib/mmi/ when installed)
  --config KEY=VALUE    a configuration value of the module; repeatable; the
                        value is everything after the first '=', verbatim
  --config-file FILE    KEY=VALUE lines, as --config
  --run-mode N          the host's run mode (default 0; 1 declines requests)
  --dispatch WHICH      entry (default: the module's entry), prima, pronto,
                        wcn:N, bcm or ath (that dispatcher, called directly;
                        configuration and run mode then play no part)
  --verdicts            one line per request on standard error: pass or fail
                        and, in parentheses, its duration and notes
  --strict              a request that gets no reply at all fails (unless
                        the script states what it expects of it)
  --fail-fast           stop after the first failed request; the rest are
                        recorded as not run
  --timeout SECONDS     a request that runs longer ends the run: recorded as
                        timed out, every process mmi-host started is ended
  --report FILE         the run as JSON Lines: a header, one record per
                        request written as it ends, a closing record
  --junit FILE          the run as JUnit XML, one test case per request
  --timeline FILE       the run as a picture (SVG): a lane per thread, a bar
                        per command, the requests as bands by outcome
  --trace-events FILE   the run as trace-event JSON, for Perfetto and
                        chrome://tracing
  --station ID          the test station's id, for the report and JUnit file
  --phone ID            the phone's id (serial number), likewise
  --trace               every command the module runs, on standard error,
                        with its time and thread
  --sim                 run on a simulated phone (a fresh temporary one,
                        removed when the run ends)
  --sim-state DIR       the simulated phone's state directory, kept (implies
                        --sim)
  --sim-knob KEY=VALUE  a scenario setting of the simulated phone; repeatable
                        (implies --sim)
  --reply-log FILE      a record of every request, reply and verdict, for tests
  -h, --help            this text
  --version, -V         mmi-host's version and the module's (read from its
                        file, not loaded); exit status 1 when it is unreadable
  --                    the arguments after it are requests

Request script: one request per line; blank lines and lines whose first
non-blank character is # are skipped. Under a request, lines that state what
it must give (indented by convention):
  > TEXT                one reply line, exactly TEXT (a lone > is an empty
                        line)
  ~ REGEX               one reply line matching the POSIX extended regular
                        expression REGEX as a whole
  = pass | = fail | = N the verdict
The replies are taken as lines (split at line feeds); with any > or ~ lines
they must match those one for one, in order and number. A request that
differs fails; standard error shows expected and received side by side.
Lines are at most 65536 bytes; a longer line, or one holding a NUL byte, is
refused with its number. Example:
  on
    > WIFI on success!
  state
    ~ wifi scan ap count: [1-9][0-9]*
    >
    > WIFI test success!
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
  2    usage error, unreadable standard input, a refused script line
  3    a request ran past --timeout
  4    a reply could not be written to standard output
  129  ended by SIGHUP;  130 by SIGINT or a command ended by Ctrl-C;
  131  by SIGQUIT or a command ended by it;  143 by SIGTERM
However the run ends, the processes mmi-host started are ended with it.

Example:
  mmi-host --sim --verdicts "testmode on" "tx 11n 36 ht20"
  mmi-host --sim --verdicts --report run.jsonl <tools/examples/wcn-factory.txt
)";
}

}  // namespace mmi_cli
