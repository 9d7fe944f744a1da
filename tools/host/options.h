// mmi-host's command line: one table of options (name, value, help, what it
// sets), from which both the parser and the --help text come
// (common/option_table.h: --opt=value or --opt value, unique prefixes such
// as --verd for --verdicts, options anywhere before "--").
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/run/measurement.h"

namespace mmi {

// Which function of the module a request goes to.
enum class dispatch_kind { entry, wcn, bcm, ath };

struct options {
  std::string module_path;  // empty: mmi_wifi.so beside the executable
  // KEY=VALUE pairs from --config and --config-file, in command-line order,
  // so that a later one wins.
  std::vector<std::pair<std::string, std::string>> config;
  bool config_given = false;
  int run_mode = 0;
  bool run_mode_given = false;
  dispatch_kind dispatch = dispatch_kind::entry;
  int wcn_version = 1;
  std::string dispatch_text = "entry";
  bool verdicts = false;
  std::string color = "auto";  // --color: auto, always or never
  std::string module_log;      // --module-log FILE: the module's standard error there
  bool trace = false;
  bool sim = false;
  std::string sim_state;
  std::vector<std::string> sim_knobs;
  bool simulated_clock = false;  // --clock simulated
  std::string reply_log;
  std::string report;              // --report FILE: JSON Lines
  std::string junit;               // --junit FILE
  std::string timeline;            // --timeline FILE: the run as an SVG picture
  std::string results;             // --results DB: the results database the report goes into
  std::string trace_events;        // --trace-events FILE: the run as trace-event JSON
  double timeout_s = 0;            // --timeout SECONDS per request; 0: none
  bool strict = false;             // a request with no reply fails
  bool fail_fast = false;          // stop after the first failed request
  bool allow_unknown = false;      // script lines the dispatcher does not know are sent as they are
  int repeat = 0;                  // --repeat N: the main part N times; 0: not given
  std::vector<std::string> only;   // --only PATTERN: run only requests matching one
  std::vector<std::string> skip;   // --skip PATTERN: leave out requests matching one
  double teardown_timeout_s = 60;  // --teardown-timeout SECONDS
  std::map<std::string, limits> limit_overrides;  // --limits FILE: measurement limits by name
  std::string station;                            // ids for the records
  std::string phone;
  bool help = false;
  bool version = false;               // --version, -V
  std::string script_file;            // -f FILE: the request script, checked whole first
  std::vector<std::string> requests;  // empty: read them from the script file or standard input
  // The options as given, by their whole names ("--timeout=2"), for the report.
  std::vector<std::string> given;
};

// Fills *parsed from argv. Returns false with a one-line reason in *error.
// Files named by --config-file are read here, before anything moves the
// working directory.
bool parse_options(int argc, char** argv, options* parsed, std::string* error);

// WHICH of --dispatch into *parsed, as the option sets it; false with why.
bool set_dispatcher(options* parsed, const std::string& value, std::string* error);

// The --help text.
std::string usage_text();

// --help: the text on standard output; exit status 0.
int show_usage();

// A command line that cannot be taken, GNU style:
//   mmi-host: unknown option '--verbose'
//   Try 'mmi-host --help' for more information.
// Returns the usage error's exit status.
int command_line_error(const std::string& reason);

}  // namespace mmi
