// The module's configuration values as mmi-host takes them: KEY=VALUE from
// --config, and files of such lines from --config-file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mmi {

using setting = std::pair<std::string, std::string>;

// KEY=VALUE: the value is everything after the first '=', blanks included,
// because the module compares it character for character. False for a text
// without '=' or with an empty key.
bool split_setting(const std::string& text, setting* out);

// The module reads three keys; a configuration far beyond that is a
// mistake (a generator, a wrong file), refused before it fills memory.
constexpr std::size_t kMaxSettings = 1000;  // --config and every --config-file
constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20;  // one --config-file

// Appends a setting to *settings; false with a reason past kMaxSettings.
bool add_setting(const setting& added, std::vector<setting>* settings, std::string* error);

// KEY=VALUE lines, appended to *settings in order; blank lines and lines
// starting with '#' are skipped, a trailing carriage return is dropped
// (files written on other systems). Lines, the file and the settings are
// bounded (a device or a runaway file is refused, not read whole), and a
// line may not hold a NUL, which would cut the value the module sees.
// False with a one-line reason that names the line.
bool read_config_file(const std::string& path, std::vector<setting>* settings, std::string* error);

// The keys of *settings that the module never asked for in its domain
// (host/libmmi.h records what it asks for), each once, in the order given:
// a misspelt key would otherwise leave its default in force unseen.
std::vector<std::string> keys_never_read(const std::string& domain,
                                         const std::vector<setting>& settings);

}  // namespace mmi
