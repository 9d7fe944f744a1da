// A program's command line from one table of its options: the parser
// (getopt_long underneath: --name=value or --name value, -x value or
// -xvalue, a unique beginning of a long name for the whole of it, options
// anywhere before "--") and the options part of its --help both come from
// the table, and so do the refusals, in one form for every program:
//   unknown option '--verbose'
//   option '--ver' is ambiguous: --verdicts, --version
//   option '--report' needs a value
//   option '--strict' takes no value
// which write_command_line_error() gives the GNU way:
//   mmi-host: unknown option '--verbose'
//   Try 'mmi-host --help' for more information.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mmi {

// One option as the parser and --help see it.
struct option_text {
  const char* name;   // the long name, without "--"
  char short_name;    // 0: none
  const char* value;  // what --help calls its value; null: it takes none
  const char* help;   // a line feed in it starts a line of its own
};

// One argument of the command line, in the order given.
struct command_argument {
  int option = -1;            // the option's row; -1: an argument that is no option
  std::string value;          // the option's value ("" when it takes none), or the argument
  bool after_dashes = false;  // an argument after "--"
};

// Takes one argument; false with the reason in *error refuses the line.
using argument_taker = std::function<bool(const command_argument& argument, std::string* error)>;

// Hands argv[1..argc) to `take`, one argument at a time, in order. False
// at the first refusal (the parser's or take's), with its reason in *error.
bool parse_command_line(int argc, char** argv, const std::vector<option_text>& options,
                        const argument_taker& take, std::string* error);

struct help_layout {
  std::size_t column;        // where each option's help starts
  std::size_t width;         // help wrapped at blanks to lines this wide; 0: as written
  const char* shorts_first;  // short names put before the long one ("-h, --help"); others
                             // come after it ("--version, -V")
};

// A line per option (more where its help wraps): "  LABEL" and its help
// from the layout's column on; a label too wide for that gets a line of its
// own.
std::string options_help(const std::vector<option_text>& options, const help_layout& layout);

// The refusal on standard error, with where to find the usage, as above.
void write_command_line_error(const char* program, const std::string& reason);

// A program's table: the rows above with the setter of each option, which
// takes its value (flags get "") into the program's settings.
template <class Settings>
struct option_row {
  const char* name;
  char short_name;
  const char* value;
  bool (*set)(Settings* settings, const std::string& value, std::string* error);
  const char* help;
};

template <class Settings, std::size_t N>
std::vector<option_text> texts_of(const option_row<Settings> (&rows)[N]) {
  std::vector<option_text> texts;
  for (const option_row<Settings>& row : rows)
    texts.push_back({row.name, row.short_name, row.value, row.help});
  return texts;
}

// Parses into *settings through the rows' setters; every other argument
// goes to take_other. `given` (when not null) collects the options taken,
// by their whole names: "--timeout=2", "--trace".
template <class Settings, std::size_t N>
bool parse_into(const option_row<Settings> (&rows)[N], int argc, char** argv, Settings* settings,
                bool (*take_other)(Settings* settings, const std::string& argument,
                                   bool after_dashes, std::string* error),
                std::vector<std::string>* given, std::string* error) {
  auto take = [&](const command_argument& argument, std::string* why) {
    if (argument.option < 0)
      return take_other(settings, argument.value, argument.after_dashes, why);
    const option_row<Settings>& row = rows[argument.option];
    if (!row.set(settings, argument.value, why)) return false;
    if (given != nullptr)
      given->push_back(std::string("--") + row.name +
                       (row.value != nullptr ? "=" + argument.value : ""));
    return true;
  };
  return parse_command_line(argc, argv, texts_of(rows), take, error);
}

}  // namespace mmi
