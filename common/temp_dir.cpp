/*
 * Makes uniquely named directories and removes whole trees, contents first. Removal is judged
 * once, by whether the top directory is gone, not by each step.
 */
#include "common/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mmi {

namespace {

constexpr int kOpenDirectories = 32;  // nftw's descriptors at once

int remove_entry(const char* path, const struct stat*, int kind, FTW*) {
  // Goes on past what cannot be removed; the caller checks the top.
  if (kind == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  // Any other value would make nftw stop the walk.
  return 0;
}

}  // namespace

std::string make_temp_dir(const std::string& prefix, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` now holds the real name.
  if (mkdtemp(pattern.data()) != nullptr) return pattern;
  *error = pattern + ": " + std::strerror(errno);
  return {};
}

bool remove_tree(const std::string& dir) {
  // FTW_DEPTH visits a directory after its contents, as FTW_DP, when rmdir can find it empty.
  nftw(dir.c_str(), remove_entry, kOpenDirectories, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  struct stat left {};
  return lstat(dir.c_str(), &left) != 0 && errno == ENOENT;
}

}  // namespace mmi
