// Versions: mmi-host's own, and the module's as its file says it (the
// version note and the linker's build id), read without loading the module.
#pragma once

#include <string>

namespace mmi {

struct version_info {
  std::string host;             // mmi-host's release and git description
  std::string module_path;      // the module file read
  std::string module;           // its version note; empty when it has none
  std::string module_build_id;  // its build id in hex; empty when it has none
  std::string module_error;     // why the file could not be read; empty when it was
};

// mmi-host's version and that of the module at module_path; for
// mmi-host --version and for the header of a run's records.
version_info read_versions(const std::string& module_path);

// The --version text, two lines:
//   mmi-host 1.0.0 (v1.0.0-2-g1a2b3c4)
//   module /usr/lib/mmi/mmi_wifi.so: 1.0.0 (v1.0.0-2-g1a2b3c4), build id 5f0c...
std::string version_text(const version_info& info);

// --version: the text on standard output; exit status 0 when the module's
// file was read, 1 when not.
int show_versions(const std::string& module_path);

}  // namespace mmi
