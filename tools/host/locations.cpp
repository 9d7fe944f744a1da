#include "tools/host/locations.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace mmi {

namespace {

// From bin/ to lib/mmi/ in an install, as CMake's install directories say.
constexpr char kInstalledDirFromBin[] = MMI_INSTALLED_DIR_FROM_BIN;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The build tree's place where it holds what is looked for, else the
// installed one where that holds it or at least exists; failing both, the
// build tree's, so that the error names a path.
std::string beside_or_installed(const std::string& relative) {
  const std::string dir = executable_dir();
  std::string beside = dir + "/" + relative;
  std::string installed_dir = dir + "/" + kInstalledDirFromBin;
  char resolved[PATH_MAX];
  if (realpath(installed_dir.c_str(), resolved) != nullptr) installed_dir = resolved;
  std::string installed = installed_dir + "/" + relative;
  if (exists(beside)) return beside;
  if (exists(installed) || exists(installed_dir)) return installed;
  return beside;
}

}  // namespace

std::string executable_dir() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string whole(path, static_cast<std::size_t>(length));
  std::size_t slash = whole.rfind('/');
  return slash == std::string::npos ? "." : whole.substr(0, slash);
}

std::string default_module_path() { return beside_or_installed("mmi_wifi.so"); }

std::string sim_tools_dir() { return beside_or_installed("sim/bin"); }

}  // namespace mmi
