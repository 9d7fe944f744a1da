// What mmi-host can tell about the module it loaded, for the records.
#pragma once

#include <string>

namespace mmi_cli {

// The GNU build id of the loaded library at path, in hex; empty when it has
// none or is not loaded.
std::string loaded_build_id(const std::string& path);

}  // namespace mmi_cli
