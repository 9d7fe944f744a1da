// Directories of a run's own: made fresh under TMPDIR, removed whole.
#pragma once

#include <string>

namespace mmi {

// A new directory TMPDIR/<prefix>-XXXXXX (TMPDIR unset or empty: /tmp).
// Empty when it cannot be made, with "PATTERN: REASON" in *error.
std::string make_temp_dir(const std::string& prefix, std::string* error);

// Removes a directory tree without following links or crossing into other
// file systems (a bind mount inside it stays untouched). True when the
// directory is gone.
bool remove_tree(const std::string& dir);

}  // namespace mmi
