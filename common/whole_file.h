// Reading a whole file at once: a state file, a child's output, a /proc
// file.
#pragma once

#include <string>

namespace mmi {

// The file's bytes in *text; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string* text);

// The same for a reader to whom an unreadable file is an empty one.
std::string file_text(const std::string& path);

}  // namespace mmi
