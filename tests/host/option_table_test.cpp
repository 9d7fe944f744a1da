// The option table every program's command line comes from, in process:
// what a command line hands over and in which order, GNU prefixes and
// value forms, the refusals' texts, and --help laid out from the rows.
#include "common/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// clang-format off
const std::vector<mmi::option_text> kRows = {
  {"verdicts",  0,   nullptr, "one line per request"},
  {"version",   'V', nullptr, "the version"},
  {"report",    0,   "FILE",  "the run as JSON Lines"},
  {"script",    'f', "FILE",  "the script"},
  {"sim",       0,   nullptr, "a simulated phone"},
  {"sim-state", 0,   "DIR",   "its state, kept"},
  {"help",      'h', nullptr, "this text"},
};
// clang-format on

constexpr char kRefused[] = "refuse";  // an argument the taker below will not take

// What the parser handed over, one word each ("--report=r", "on", "after --:x"),
// or "error: " and the reason.
std::string handed_over(std::vector<std::string> args) {
  // The parser gets a command line as main() would: the program's name first, and a null pointer
  // after the last argument that the count leaves out.
  args.insert(args.begin(), "program");
  std::vector<char*> argv;
  argv.reserve(args.size());
  // The pointers lead into the strings of args, so args must not change from here until the parse
  // is over.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string seen;
  auto take = [&](const mmi::command_argument& argument, std::string* error) {
    // A negative option marks a plain argument; otherwise option is the index of its row in kRows.
    if (argument.option < 0 && argument.value == kRefused) {
      *error = "the taker refused '" + argument.value + "'";
      // Returning false ends the parse with this text as its error, which is why "refuse --bogus"
      // reports the taker's reason and not the unknown option.
      return false;
    }
    // The "=" is written for every option that takes a value, even an empty one: "--report=" stays
    // "--report=", while "--sim" has none. The name comes from the row, so an abbreviation shows
    // up whole.
    std::string word =
        argument.option < 0
            ? argument.value
            : std::string("--") + kRows[argument.option].name +
                  (kRows[argument.option].value != nullptr ? "=" + argument.value : "");
    seen += (seen.empty() ? "" : " ") + (argument.after_dashes ? "after --:" + word : word);
    return true;
  };
  std::string error;
  // On a refusal the words seen so far are dropped and the reason alone is returned.
  if (!mmi::parse_command_line(static_cast<int>(args.size()), argv.data(), kRows, take, &error))
    return "error: " + error;
  return seen;
}

// The abbreviation rows rest on the names in kRows: "--verd" begins only "--verdicts", while
// "--ver" also begins "--version" and is refused. Candidates are listed in table order. A short
// option's missing value is reported under its long name, so "-f" alone names "--script".
TEST(OptionTable, HandsOverEachArgumentInOrderOrSaysWhyNot) {
  // Each row is a command line without the program's name, and the whole text handed_over() gives
  // for it.
  struct row {
    std::vector<std::string> args;
    const char* handed_over;
  };
  // clang-format off
  const row rows[] = {
    {{"--verd"},                         "--verdicts"},
    {{"--vers"},                         "--version"},
    {{"--ver"},                          "error: option '--ver' is ambiguous: --verdicts, --version"},
    {{"--sim"},                          "--sim"},  // a whole name wins over the longer ones it begins
    {{"--si", "x"},                      "error: option '--si' is ambiguous: --sim, --sim-state"},
    {{"--sim-", "d"},                    "--sim-state=d"},
    {{"--sim-"},                         "error: option '--sim-state' needs a value"},
    {{"--report"},                       "error: option '--report' needs a value"},
    {{"-f"},                             "error: option '--script' needs a value"},
    {{"--rep=r.jsonl"},                  "--report=r.jsonl"},
    {{"--report", "--sim"},              "--report=--sim"},  // the next argument is the value
    {{"--report="},                      "--report="},
    {{"-fs.txt"},                        "--script=s.txt"},
    {{"-f", "s.txt", "-hV"},             "--script=s.txt --help --version"},
    {{"--verdicts=yes"},                 "error: option '--verdicts' takes no value"},
    {{"--bogus"},                        "error: unknown option '--bogus'"},
    {{"--bogus=1"},                      "error: unknown option '--bogus'"},
    {{"-x"},                             "error: unknown option '-x'"},
    {{"on", "--sim", "off"},             "on --sim off"},
    {{"-", "--", "--sim", "-x"},         "- after --:--sim after --:-x"},
    // The first refusal in argument order is the one said.
    {{"refuse", "--bogus"},              "error: the taker refused 'refuse'"},
    {{"--bogus", "refuse"},              "error: unknown option '--bogus'"},
    {{"--", "refuse"},                   "error: the taker refused 'refuse'"},
    {{},                                 ""},
  };
  // clang-format on
  for (const row& each : rows) {
    // The trace prints the arguments, since the rows have no names of their own.
    SCOPED_TRACE(::testing::PrintToString(each.args));
    EXPECT_EQ(handed_over(each.args), each.handed_over);
  }
}

// Both layouts start the help at column 20. "--teardown-timeout SECONDS" runs past that, so its
// help goes on a line of its own. A line feed in a help text breaks the line in either layout.
TEST(OptionTable, HelpIsLaidOutFromTheRows) {
  // clang-format off
  const std::vector<mmi::option_text> rows = {
    {"help",             'h', nullptr,   "this text"},
    {"version",          'V', nullptr,   "the version"},
    {"report",           0,   "FILE",    "the run as JSON Lines, one record per request"},
    {"teardown-timeout", 0,   "SECONDS", "bound"},
    {"db",               0,   "DB",      "a file,\nor a server"},
  };
  // clang-format on
  struct row {
    // In order: the help's column, the line width, and the letters written before their long
    // names. With "h", "-h" comes before "--help" but "-V" after "--version"; "hV" puts both
    // first.
    mmi::help_layout layout;
    const char* help;
  };
  // At width 50 the report line stops after "one": 20 columns and 26 characters make 46, and "
  // record" would make 53. A width of 0 means no wrapping, so the same text stays on one line.
  const row layouts[] = {
      {{20, 50, "h"},
       "  -h, --help        this text\n"
       "  --version, -V     the version\n"
       "  --report FILE     the run as JSON Lines, one\n"
       "                    record per request\n"
       "  --teardown-timeout SECONDS\n"
       "                    bound\n"
       "  --db DB           a file,\n"
       "                    or a server\n"},
      {{20, 0, "hV"},
       "  -h, --help        this text\n"
       "  -V, --version     the version\n"
       "  --report FILE     the run as JSON Lines, one record per request\n"
       "  --teardown-timeout SECONDS\n"
       "                    bound\n"
       "  --db DB           a file,\n"
       "                    or a server\n"},
  };
  for (const row& each : layouts) {
    SCOPED_TRACE(each.layout.width);
    EXPECT_EQ(mmi::options_help(rows, each.layout), each.help);
  }
}

// A program's own table: each option's setter gets its value, every other
// argument goes to the program, and the options taken are kept by their
// whole names.
struct settings {
  // Filled by set_report(), and left empty when that refuses.
  std::string report;
  bool verdicts = false;
  std::vector<std::string> words;
};

// The parser itself lets "--report=" through with an empty value, as the first test shows, so a
// setter that can't use one has to refuse it.
bool set_report(settings* s, const std::string& value, std::string* error) {
  if (value.empty()) {
    *error = "--report needs a file name";
    return false;
  }
  s->report = value;
  return true;
}

// The option takes no value, so the value and the error go unused and this can't fail.
bool set_verdicts(settings* s, const std::string&, std::string*) {
  s->verdicts = true;
  return true;
}

// The unnamed flag is not looked at, so a word after "--" is stored like one before it.
bool add_word(settings* s, const std::string& word, bool, std::string*) {
  s->words.push_back(word);
  return true;
}

// clang-format off
const mmi::option_row<settings> kProgram[] = {
  {"report",   0, "FILE",  set_report,   "the run as JSON Lines"},
  {"verdicts", 0, nullptr, set_verdicts, "one line per request"},
};
// clang-format on

TEST(OptionTable, AProgramsTableFillsItsSettings) {
  // "on" and "off" go to add_word(), "r.jsonl" becomes the value of the abbreviated "--rep", and
  // "--" itself is handed to nobody.
  std::vector<std::string> args = {"program", "on", "--rep", "r.jsonl", "--verd", "--", "off"};
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) argv.push_back(arg.data());
  settings got;
  std::vector<std::string> given;
  std::string error;
  ASSERT_TRUE(mmi::parse_into(kProgram, static_cast<int>(args.size()), argv.data(), &got, add_word,
                              &given, &error))
      << error;
  EXPECT_EQ(got.report, "r.jsonl");
  EXPECT_TRUE(got.verdicts);
  // Plain words keep their order across the options between them.
  EXPECT_EQ(got.words, (std::vector<std::string>{"on", "off"}));
  // The options taken are listed with their abbreviations written out and their values joined by
  // "="; the plain words are not among them.
  EXPECT_EQ(given, (std::vector<std::string>{"--report=r.jsonl", "--verdicts"}));

  // An empty value, to reach the refusal in set_report().
  std::vector<std::string> refused = {"program", "--report="};
  std::vector<char*> refused_argv;
  refused_argv.reserve(refused.size());
  for (std::string& arg : refused) refused_argv.push_back(arg.data());
  settings none;
  // A null pointer for the list of given options: this caller doesn't want it.
  EXPECT_FALSE(mmi::parse_into(kProgram, static_cast<int>(refused.size()), refused_argv.data(),
                               &none, add_word, nullptr, &error));
  // The setter's own text comes back as it is, with nothing put before it.
  EXPECT_EQ(error, "--report needs a file name");
}

}  // namespace
