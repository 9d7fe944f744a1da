#include "tools/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace mmi_cli {

namespace {

bool parse_int(const std::string& text, int* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// KEY=VALUE: the value is everything after the first '=', blanks included,
// because the module compares it character for character.
bool split_setting(const std::string& text, std::pair<std::string, std::string>* setting) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  *setting = {text.substr(0, equals), text.substr(equals + 1)};
  return true;
}

// KEY=VALUE lines; blank lines and lines starting with '#' are skipped, a
// trailing carriage return is dropped (files written on other systems).
bool read_config_file(const std::string& path, options* parsed, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read config file " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::pair<std::string, std::string> setting;
    if (!split_setting(line, &setting)) {
      *error = path + ":" + std::to_string(number) + ": expected KEY=VALUE";
      return false;
    }
    parsed->config.push_back(setting);
  }
  parsed->config_given = true;
  return true;
}

bool parse_dispatch(const std::string& text, options* parsed) {
  parsed->dispatch_text = text;
  if (text == "entry") {
    parsed->dispatch = dispatch_kind::entry;
  } else if (text == "prima" || text == "pronto") {
    parsed->dispatch = dispatch_kind::wcn;
    parsed->wcn_version = text == "prima" ? 0 : 1;
  } else if (text.compare(0, 4, "wcn:") == 0) {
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

bool parse_options(int argc, char** argv, options* parsed, std::string* error) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!options_done && argument == "-V") argument = "--version";
    if (options_done || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      parsed->requests.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_done = true;
      continue;
    }
    std::string name = argument;
    std::string value;
    bool has_value = false;
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    // Options that take no value.
    if (name == "--verdicts" || name == "--trace" || name == "--sim" || name == "--help" || name == "--version") {
      if (has_value) {
        *error = name + " takes no value";
        return false;
      }
      if (name == "--verdicts") parsed->verdicts = true;
      if (name == "--trace") parsed->trace = true;
      if (name == "--sim") parsed->sim = true;
      if (name == "--help") parsed->help = true;
      if (name == "--version") parsed->version = true;
      continue;
    }
    if (name != "--module" && name != "--config" && name != "--config-file" && name != "--run-mode" &&
        name != "--dispatch" && name != "--sim-state" && name != "--sim-knob" && name != "--reply-log") {
      *error = "unknown option " + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 == argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (name == "--module") {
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
      parsed->run_mode_given = true;
    } else if (name == "--dispatch") {
      if (!parse_dispatch(value, parsed)) {
        *error = "--dispatch expects entry, prima, pronto, wcn:N, bcm or ath, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--sim-state") {
      parsed->sim_state = value;
      parsed->sim = true;
    } else if (name == "--sim-knob") {
      if (value.find('=') == std::string::npos) {
        *error = "--sim-knob expects KEY=VALUE, got \"" + value + "\"";
        return false;
      }
      parsed->sim_knobs.push_back(value);
      parsed->sim = true;
    } else if (name == "--reply-log") {
      parsed->reply_log = value;
    }
  }
  return true;
}

std::string usage_text() {
  return R"(Usage: mmi-host [options] [REQUEST...]

Loads the Wi-Fi test module as the factory test host does and runs requests
through it, one after another in this one process, so the module's state
carries over from request to request. Each REQUEST is one request, its words
split on blanks ("tx 11n 36 ht20"); with none, requests are read from
standard input, one per line (blank lines and lines starting with # skipped).

Standard output carries the module's replies, verbatim and nothing else; the
module's log, its diagnostics and the output of the commands it runs go to
standard error.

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
  --trace               every command the module runs, on standard error,
                        with its time and thread
  --sim                 run on a simulated phone (a fresh temporary one)
  --sim-state DIR       the simulated phone's state directory (implies --sim)
  --sim-knob KEY=VALUE  a scenario setting of the simulated phone; repeatable
                        (implies --sim)
  --reply-log FILE      a record of every request, reply and verdict, for tests
  --help                this text
  --version, -V         mmi-host's version and the module's (read from its
                        file, not loaded); exit status 1 when it is unreadable

Environment (read by the shim that watches the module's calls):
  MMI_TRACE=1           as --trace
  MMI_TRACE_FILE=PATH   append one tab-separated record per system, popen
                        and pthread_create call to PATH
  MMI_FAULT=LIST        make calls fail on purpose, e.g. popen=2,system=1:
                        the Nth call of system (returns -1), popen (NULL,
                        errno EMFILE) or pthread_create (EAGAIN)

Exit status: 0 when every request passed, 1 when one failed or the module
ended the process with status 1, 2 for a usage error.

Example:
  mmi-host --sim --verdicts "testmode on" "tx 11n 36 ht20"
)";
}

}  // namespace mmi_cli
