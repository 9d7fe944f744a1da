// mmi-host's command line in process: what each option sets, GNU-style
// abbreviations and value forms, the refusals, the configuration file, and
// the manual's option table (docs/mmi-host.md) against --help, both from the
// one option table.
#include "tools/host/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tools/host/config_file.h"

namespace {

using ::testing::HasSubstr;

// The outcome of one parse. The tests read options only once good is known to be true; for a
// refusal they compare the error.
struct parsed_line {
  bool good = false;
  mmi::options options;
  std::string error;
};

// Takes args by value: the program's name is put in front, and argv needs pointers to writable
// strings that live until the parse is over.
parsed_line parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mmi-host");
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  parsed_line result;
  result.good = mmi::parse_options(static_cast<int>(args.size()), argv.data(), &result.options,
                                   &result.error);
  return result;
}

// What an options struct says, as one line a table row can state.
std::string described(const mmi::options& o) {
  // A field is written only when it differs from its default, so an option that sets something it
  // shouldn't shows up as an extra word. The order is fixed here and not by the command line:
  // "-fs.txt --verd" reads "verdicts script=s.txt".
  std::ostringstream out;
  if (o.verdicts) out << "verdicts ";
  if (o.strict) out << "strict ";
  if (o.fail_fast) out << "fail-fast ";
  if (o.trace) out << "trace ";
  if (o.sim) out << "sim ";
  if (o.help) out << "help ";
  if (o.version) out << "version ";
  if (!o.sim_state.empty()) out << "state=" << o.sim_state << " ";
  for (const std::string& knob : o.sim_knobs) out << "knob=" << knob << " ";
  // The brackets make blanks at either end of a value visible: "k= CLPC " reads "config[k]=[ CLPC
  // ]".
  for (const auto& [key, value] : o.config) out << "config[" << key << "]=[" << value << "] ";
  // Asks whether a mode was given, not what it is, so any number given is shown.
  if (o.run_mode_given) out << "run-mode=" << o.run_mode << " ";
  // "entry" counts as the default and stays unwritten. Otherwise the text is followed by the
  // version, so "wcn:7" reads "wcn:7:7".
  if (o.dispatch_text != "entry")
    out << "dispatch=" << o.dispatch_text << ":" << o.wcn_version << " ";
  // 0 stands for not given. The command line refuses 0 for the timeout and for the rounds, so this
  // can't hide a value someone gave.
  if (o.timeout_s > 0) out << "timeout=" << o.timeout_s << " ";
  if (o.repeat > 0) out << "repeat=" << o.repeat << " ";
  for (const std::string& pattern : o.only) out << "only=[" << pattern << "] ";
  for (const std::string& pattern : o.skip) out << "skip=[" << pattern << "] ";
  // The default is 60, so giving exactly 60 would not show here.
  if (o.teardown_timeout_s != 60) out << "teardown-timeout=" << o.teardown_timeout_s << " ";
  if (!o.report.empty()) out << "report=" << o.report << " ";
  if (!o.module_path.empty()) out << "module=" << o.module_path << " ";
  if (!o.script_file.empty()) out << "script=" << o.script_file << " ";
  for (const std::string& request : o.requests) out << "[" << request << "] ";
  std::string text = out.str();
  // Each piece ends in a blank, and the last one is dropped. The check is needed because
  // pop_back() on an empty string is undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

// Some rows show more than one effect or a limit: "--sim-state" turns the simulation on as well,
// "--config=a=b=c" is split at its first "=", and 1000000 rounds is the largest number taken.
TEST(Options, EachSetsWhatItSays) {
  struct row {
    std::vector<std::string> args;
    // The text of described(). A timeout of 10000000 reads "1e+07" because a stream writes six
    // significant digits by default.
    const char* sets;
  };
  // clang-format off
  const row rows[] = {
    {{"on", "state"},                            "[on] [state]"},
    {{"--verdicts", "--strict", "--fail-fast"},  "verdicts strict fail-fast"},
    {{"--verd"},                                 "verdicts"},
    {{"--fail"},                                 "fail-fast"},
    {{"--sim"},                                  "sim"},
    {{"--sim-state", "/p"},                      "sim state=/p"},
    {{"--sim-knob=aps.count=0"},                 "sim knob=aps.count=0"},
    {{"--config", "k= CLPC ", "--config=a=b=c"}, "config[k]=[ CLPC ] config[a]=[b=c]"},
    {{"--run-mode=-3"},                          "run-mode=-3"},
    {{"--dispatch", "prima"},                    "dispatch=prima:0"},
    {{"--dispatch", "pronto"},                   "dispatch=pronto:1"},
    {{"--dispatch=wcn:7"},                       "dispatch=wcn:7:7"},
    {{"--dispatch", "bcm"},                      "dispatch=bcm:1"},
    {{"--timeout", "2.5"},                       "timeout=2.5"},
    {{"--timeout", "10000000"},                  "timeout=1e+07"},
    {{"--repo", "r.jsonl"},                      "report=r.jsonl"},
    {{"--repeat", "3", "--only=tx 11? *"},       "repeat=3 only=[tx 11? *]"},
    {{"--repeat", "1000000"},                    "repeat=1000000"},
    {{"--only", "a", "--only", "b", "--skip=c*"}, "only=[a] only=[b] skip=[c*]"},
    {{"--timeout", "5", "--teardown-timeout=2.5"}, "timeout=5 teardown-timeout=2.5"},
    {{"--module=m.so"},                          "module=m.so"},
    {{"-h"},                                     "help"},
    {{"-V"},                                     "version"},
    {{"-f", "s.txt"},                            "script=s.txt"},
    {{"-fs.txt", "--verd"},                      "verdicts script=s.txt"},
    {{"--script=s.txt"},                         "script=s.txt"},
    {{"--vers"},                                 "version"},
    // Options anywhere before "--"; after it, every argument is a request.
    {{"on", "--trace", "off"},                   "trace [on] [off]"},
    {{"--", "--trace", "-x"},                    "[--trace] [-x]"},
    {{"--", "x > y", "on ~"},                    "[x > y] [on ~]"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(::testing::PrintToString(each.args));
    parsed_line got = parse(each.args);
    // Ends the test at a refused line, whose options would say nothing useful.
    ASSERT_TRUE(got.good) << got.error;
    EXPECT_EQ(described(got.options), each.sets);
  }
}

// Many rows sit just outside a limit or in a form a looser number parser would accept: 1000001
// rounds, "+3", "1x", or 9999999999, which doesn't fit 32 bits. The refusal quotes the argument as
// it was typed.
TEST(Options, RefusalsSayWhy) {
  struct row {
    std::vector<std::string> args;
    // A std::string, because the timeout rows join a shared beginning to the value they quote.
    std::string error;
  };
  // "10000000.5" is just over the limit. "0x10", "1e3" and "inf" are forms strtod() reads, yet
  // they are refused since only plain decimals count.
  const std::string kTimeoutRefused =
      "--timeout expects a decimal number of seconds above 0 and at most 10000000, got ";
  // clang-format off
  const row rows[] = {
    {{"--verbose"},              "unknown option '--verbose'"},
    {{"--verbose=1"},            "unknown option '--verbose'"},
    {{"-x"},                     "unknown option '-x'"},
    {{"-"},                      "unknown option '-'"},
    {{"--ver"},                  "option '--ver' is ambiguous: --verdicts, --version"},
    {{"--s"},                    "option '--s' is ambiguous: --script, --strict, --skip, --station, --sim, --sim-state, --sim-knob"},
    {{"--repeat", "0"},          "--repeat expects a number of rounds from 1 to 1000000, got \"0\""},
    {{"--repeat", "1000001"},    "--repeat expects a number of rounds from 1 to 1000000, got \"1000001\""},
    {{"--repeat", "+3"},         "--repeat expects a number of rounds from 1 to 1000000, got \"+3\""},
    {{"--repeat", "99999999999"}, "--repeat expects a number of rounds from 1 to 1000000, got \"99999999999\""},
    {{"--only", ""},             "--only and --skip expect a pattern, got an empty one"},
    {{"--teardown-timeout", "0"}, "--teardown-timeout expects a decimal number of seconds above 0 and at most 10000000, got \"0\""},
    {{"--report"},               "option '--report' needs a value"},
    {{"--strict=yes"},           "option '--strict' takes no value"},
    {{"--run-mode", "1x"},       "--run-mode expects a number, got \"1x\""},
    {{"--run-mode", "9999999999"}, "--run-mode expects a number, got \"9999999999\""},
    {{"--dispatch", "wcn:"},     "--dispatch expects entry, prima, pronto, wcn:N, bcm or ath, got \"wcn:\""},
    {{"--dispatch", "WCN"},      "--dispatch expects entry, prima, pronto, wcn:N, bcm or ath, got \"WCN\""},
    {{"--config", "=v"},         "--config expects KEY=VALUE, got \"=v\""},
    {{"--sim-knob", "novalue"},  "--sim-knob expects KEY=VALUE, got \"novalue\""},
    {{"--timeout", "0"}, kTimeoutRefused + "\"0\""},
    {{"--timeout", "100000000"}, kTimeoutRefused + "\"100000000\""},
    {{"--timeout", "10000000.5"}, kTimeoutRefused + "\"10000000.5\""},
    {{"--timeout", "0x10"}, kTimeoutRefused + "\"0x10\""},
    {{"--timeout", "1e3"}, kTimeoutRefused + "\"1e3\""},
    {{"--timeout", "inf"}, kTimeoutRefused + "\"inf\""},
    {{"--timeout", "-1"}, kTimeoutRefused + "\"-1\""},
    {{"--timeout", ""}, kTimeoutRefused + "\"\""},
    // Requests on the command line: no empty one, no expectation line.
    {{""},                       "an empty request ''"},
    {{"on", " \t"},             "an empty request ' \t'"},
    {{"--", "> WIFI on success!"}, "'> WIFI on success!' is an expectation line, not a request: give it in a script"},
    {{"on", "= fail"},           "'= fail' is an expectation line, not a request: give it in a script"},
    {{"on", "  ~ .*"},           "'  ~ .*' is an expectation line, not a request: give it in a script"},
    {{"--", "@ rssi -90..-20"},  "'@ rssi -90..-20' is an expectation line, not a request: give it in a script"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(::testing::PrintToString(each.args));
    parsed_line got = parse(each.args);
    EXPECT_FALSE(got.good);
    // The whole text is compared, so a change of wording in the parser must be made here too.
    EXPECT_EQ(got.error, each.error);
  }
}

// The first row holds the rules for a line taken: comments and empty lines are skipped, a carriage
// return at the end is dropped, other blanks are kept, and the first "=" splits, so "c==x=" gives
// "c" the value "=x=".
TEST(ConfigFile, LinesAreBoundedAndKeptVerbatim) {
  mmi_test::scratch_dir dir;
  struct row {
    // A std::string, so that a row can hold a NUL byte: that row gives its length, 6, as the text
    // would otherwise stop after "a=1".
    std::string text;
    std::vector<mmi::setting> settings;
    const char* error;  // "" when it is taken
  };
  // 70002 characters before the line feed, over the limit of 65536.
  const std::string long_line = "k=" + std::string(70000, 'v') + "\n";
  const row rows[] = {
      {"a=1\n# a=comment\n\nb= two \r\nc==x=\n", {{"a", "1"}, {"b", " two "}, {"c", "=x="}}, ""},
      {"last=no line feed", {{"last", "no line feed"}}, ""},
      {"a=1\njunk\n", {{"a", "1"}}, ":2: expected KEY=VALUE"},
      {std::string("a=1\0b\n", 6), {}, ":1: NUL byte in the line, refused"},
      {long_line, {}, ":1: line longer than 65536 bytes, refused"},
  };
  for (const row& each : rows) {
    // Cut to 40 characters so the long line doesn't flood the output of a failure.
    SCOPED_TRACE(each.text.substr(0, 40));
    std::string path = dir.file_with("config", each.text);
    std::vector<mmi::setting> settings;
    std::string error;
    // Reading must succeed exactly when the row states no error.
    EXPECT_EQ(mmi::read_config_file(path, &settings, &error), each.error[0] == '\0');
    EXPECT_EQ(settings, each.settings);
    if (each.error[0] != '\0') {
      // Only a part is compared, from the line number on; what comes before it depends on the
      // scratch directory.
      EXPECT_THAT(error, HasSubstr(each.error));
    }
  }
  std::vector<mmi::setting> none;
  std::string error;
  // A file that can't be opened is an error, not an empty configuration.
  EXPECT_FALSE(mmi::read_config_file(dir.path() + "/missing", &none, &error));
  EXPECT_THAT(error, HasSubstr("cannot read config file " + dir.path() + "/missing: No such file"));
}

// Every option the manual's table names, as `--name VALUE`, `-h` and so on.
std::set<std::string> manual_options() {
  // If the manual can't be opened the loop below never runs, and the empty set is caught by the
  // size check in the test.
  std::ifstream manual(std::string(MMI_SOURCE_DIR) + "/docs/mmi-host.md");
  std::set<std::string> found;
  bool in_table = false;
  for (std::string line; std::getline(manual, line);) {
    if (line == "| option | effect |") in_table = true;
    if (!in_table) continue;
    // The first empty line ends the table, so options named later in the manual don't count.
    if (line.empty()) break;
    // The search starts at 1 to pass the bar that opens the row. Only the first cell is kept, so
    // an option mentioned in another's effect isn't taken for a row.
    std::string first = line.substr(0, line.find('|', 1));
    for (std::size_t open = first.find('`'); open != std::string::npos;
         open = first.find('`', open)) {
      std::size_t close = first.find('`', open + 1);
      // A backtick without a partner ends the search in this row.
      if (close == std::string::npos) break;
      std::string code = first.substr(open + 1, close - open - 1);
      if (!code.empty() && code[0] == '-') found.insert(code);
      // Continues after the closing backtick, which would otherwise be taken for the next opening
      // one.
      open = close + 1;
    }
  }
  return found;
}

// The same from --help: each option line "  --name VALUE   help", the names
// ("-h, --help") before the two blanks that start its help.
std::set<std::string> help_options() {
  std::set<std::string> found;
  std::istringstream help(mmi::usage_text());
  for (std::string line; std::getline(help, line);) {
    // An option line has its dash right after two blanks; headings and the deeper continuation
    // lines of a help text fail this.
    if (line.compare(0, 3, "  -") != 0) continue;
    // "  --report FILE     the run" gives "--report FILE". When the help starts on the next line
    // there is no second pair of blanks, and the rest of the line is taken.
    std::string names = line.substr(2, line.find("  ", 2) - 2);
    for (std::size_t start = 0;;) {
      std::size_t comma = names.find(", ", start);
      // For "-h, --help" this adds "-h" and then, from position 4, "--help". With no comma left,
      // the huge count is cut to the end of the string.
      found.insert(names.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  return found;
}

TEST(Options, ManualTableAndHelpNameTheSameOptions) {
  std::set<std::string> manual = manual_options();
  // Without this, a table that was not found would show up only as a long difference between the
  // two sets.
  ASSERT_GT(manual.size(), 20U) << "the option table of docs/mmi-host.md was not found";
  // Equality works both ways: an option missing from the manual fails, and so does one the program
  // no longer has. The value names must agree too.
  EXPECT_EQ(manual, help_options());
}

TEST(Options, HelpLinesFitATerminal) {
  std::istringstream help(mmi::usage_text());
  // size() counts bytes, which equals columns as long as the help is plain ASCII.
  for (std::string line; std::getline(help, line);) EXPECT_LE(line.size(), 79U) << line;
}

}  // namespace
