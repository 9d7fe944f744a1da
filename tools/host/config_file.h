// The module's configuration values as mmi-host takes them: KEY=VALUE from
// --config, and files of such lines from --config-file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mmi {

using setting = std::pair<std::string, std::string>;

// KEY=VALUE: the value is everything after the first '=', blanks included,
// because the module compares it character for character. False for a text
// without '=' or with an empty key.
bool split_setting(const std::string& text, setting* out);

// KEY=VALUE lines, appended to *settings in order; blank lines and lines
// starting with '#' are skipped, a trailing carriage return is dropped
// (files written on other systems). Lines are bounded (a device or a
// runaway file is refused, not read whole) and may not hold a NUL, which
// would cut the value the module sees. False with a one-line reason.
bool read_config_file(const std::string& path, std::vector<setting>* settings, std::string* error);

}  // namespace mmi
