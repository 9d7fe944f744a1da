/*
 * Turns one table of options into getopt_long's own tables, hands each argument to the caller's
 * callback as a row index with its value, and lays out the help from the same table. A long option
 * comes back from getopt_long as kLongBase plus its row, a short one as its character, and
 * row_of() maps both to the row. Parsing stops at the first refusal, the parser's or the
 * callback's. getopt_long keeps its state in globals, so two parses must not run at once.
 */
#include "common/option_table.h"

#include <getopt.h>

#include <cstring>

#include "common/write_all.h"

namespace mmi {

namespace {

// getopt_long's value for row i: kLongBase + i, past every short option.
constexpr int kLongBase = 256;
// getopt_long's value for an argument that is no option, in order.
constexpr int kOther = 1;

// With kLongBase at 256, value 259 is row 3, while 'h' is searched for among the short names. A
// row without a short name holds 0 and is passed over.
int row_of(const std::vector<option_text>& options, int value) {
  if (value >= kLongBase) return value - kLongBase;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].short_name != 0 && options[i].short_name == value) return static_cast<int>(i);
  }
  return -1;
}

std::string in_quotes(const std::string& option) { return "'" + option + "'"; }

std::string long_name(const option_text& option) { return std::string("--") + option.name; }

// Why getopt_long refused `argument` (optopt as it left it).
std::string refusal(const std::vector<option_text>& options, const std::string& argument,
                    int refused_value) {
  // optopt tells the cases apart: a long option's own value when it was given a value it does not
  // take, the character of an unknown short option, and 0 for a long name that is unknown or
  // ambiguous.
  if (refused_value >= kLongBase)
    return "option " + in_quotes(long_name(options[refused_value - kLongBase])) + " takes no value";
  if (refused_value != 0)
    return "unknown option " + in_quotes(std::string("-") + static_cast<char>(refused_value));
  // "--ver=1" is reported as "--ver" and looked up as "ver".
  std::string given = argument.substr(0, argument.find('='));
  std::string prefix = given.compare(0, 2, "--") == 0 ? given.substr(2) : given;
  std::string matches;
  for (const option_text& option : options) {
    if (std::string(option.name).compare(0, prefix.size(), prefix) != 0) continue;
    matches += (matches.empty() ? "" : ", ") + long_name(option);
  }
  // A comma is put in only between two names, so finding one means that at least two options begin
  // this way.
  if (matches.find(',') != std::string::npos)
    return "option " + in_quotes(given) + " is ambiguous: " + matches;
  return "unknown option " + in_quotes(given);
}

// The options as getopt_long takes them. "-": every argument in order;
// ":": a missing value told apart from an unknown option.
void getopt_tables(const std::vector<option_text>& options, std::vector<::option>* longs,
                   std::string* shorts) {
  *shorts = "-:";
  for (std::size_t i = 0; i < options.size(); ++i) {
    const option_text& row = options[i];
    longs->push_back({row.name, row.value != nullptr ? required_argument : no_argument, nullptr,
                      kLongBase + static_cast<int>(i)});
    if (row.short_name != 0)
      *shorts += std::string(1, row.short_name) + (row.value != nullptr ? ":" : "");
  }
  // getopt_long finds the end of the array by this all-zero row.
  longs->push_back({nullptr, 0, nullptr, 0});
}

// One line of help wrapped at blanks into lines of at most `room`
// characters, each after the first indented by `indent`.
std::string wrapped_line(const std::string& text, std::size_t room, std::size_t indent) {
  std::string out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t blank = text.find(' ', start);
    std::string word =
        text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    start = blank == std::string::npos ? text.size() : blank + 1;
    // The 1 is the blank before the word. A word longer than `room` is not split; it gets a line
    // of its own.
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

// A width of 80 with column 30 leaves 50 characters for help. A width of 0, or one not past the
// column, gives npos, which no line exceeds, so nothing wraps.
std::string wrapped(const std::string& help, const help_layout& layout) {
  std::size_t room =
      layout.width > layout.column ? layout.width - layout.column : std::string::npos;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = help.find('\n', start);
    out += wrapped_line(help.substr(start, end == std::string::npos ? end : end - start), room,
                        layout.column);
    if (end == std::string::npos) return out + "\n";
    out += "\n" + std::string(layout.column, ' ');
    start = end + 1;
  }
}

// The option as --help names it: "--report FILE", "-h, --help", "--version, -V".
std::string label(const option_text& option, const help_layout& layout) {
  std::string name =
      long_name(option) + (option.value != nullptr ? std::string(" ") + option.value : "");
  // Has to come before strchr(), which would find a 0 character at the end of shorts_first and
  // take it as listed.
  if (option.short_name == 0) return name;
  std::string letter = std::string("-") + option.short_name;
  if (std::strchr(layout.shorts_first, option.short_name) != nullptr) return letter + ", " + name;
  return name + ", " + letter;
}

}  // namespace

bool parse_command_line(int argc, char** argv, const std::vector<option_text>& options,
                        const argument_taker& take, std::string* error) {
  std::vector<::option> longs;
  std::string shorts;
  getopt_tables(options, &longs, &shorts);
  opterr = 0;  // the messages are ours
  optind = 0;  // from the start, also for a second command line
  for (int got; (got = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    if (got == kOther) {
      if (!take({-1, optarg, false}, error)) return false;
      continue;
    }
    // optopt is the short letter or the long option's value here, and row_of() takes either.
    if (got == ':') {
      *error =
          "option " + in_quotes(long_name(options[row_of(options, optopt)])) + " needs a value";
      return false;
    }
    int row = got == '?' ? -1 : row_of(options, got);
    // The refused long option is the argument just before optind, since getopt_long has already
    // stepped past it.
    if (row < 0) {
      *error = refusal(options, argv[optind - 1], optopt);
      return false;
    }
    // optarg is null for an option without a value, and a std::string cannot be made from that.
    if (!take({row, options[row].value != nullptr ? optarg : "", false}, error)) return false;
  }
  // Because shorts begins with "-", plain arguments were already handed over inside the loop. What
  // remains here stood after "--", hence the true.
  for (int i = optind; i < argc; ++i) {
    if (!take({-1, argv[i], true}, error)) return false;
  }
  return true;
}

std::string options_help(const std::vector<option_text>& options, const help_layout& layout) {
  std::string text;
  for (const option_text& option : options) {
    std::string name = "  " + label(option, layout);
    // Keeps at least two blanks between label and help: with column 24, a name of 22 characters,
    // indent included, shares the line, and one of 23 goes on its own.
    if (name.size() + 2 > layout.column) {
      text += name + "\n" + std::string(layout.column, ' ');
    } else {
      text += name + std::string(layout.column - name.size(), ' ');
    }
    text += wrapped(option.help, layout);
  }
  return text;
}

// Goes to descriptor 2 itself, not through host_stderr().
void write_command_line_error(const char* program, const std::string& reason) {
  write_all(2, std::string(program) + ": " + reason + "\nTry '" + program +
                   " --help' for more information.\n");
}

}  // namespace mmi
