// Where mmi-host finds what it loads and starts, relative to itself: in the
// build tree, beside it; installed (<prefix>/bin/mmi-host), under
// <prefix>/lib/mmi/. So a prefix can be moved as a whole.
#pragma once

#include <string>

namespace mmi {

// The directory of the running mmi-host ("." when it cannot be told).
std::string executable_dir();

// mmi_wifi.so: beside mmi-host, else in the installed layout.
std::string default_module_path();

// The simulated phone's tools (phone-sim and the links to it): sim/bin/
// beside mmi-host, else in the installed layout.
std::string sim_tools_dir();

}  // namespace mmi
