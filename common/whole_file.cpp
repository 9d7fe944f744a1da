/*
 * Copies a file's stream buffer into a string in one insertion.
 */
#include "common/whole_file.h"

#include <fstream>
#include <sstream>

namespace mmi {

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  // An empty file sets failbit on bytes, not on in, so it still succeeds.
  bytes << in.rdbuf();
  *text = bytes.str();
  return !in.bad();
}

std::string file_text(const std::string& path) {
  std::string text;
  read_file(path, &text);
  return text;
}

}  // namespace mmi
