// Sets up a simulated phone for the calling process (mmi-host --sim).
#pragma once

#include <string>
#include <vector>

namespace sim {

// Prepares the simulated phone and moves this process onto it:
// - state_dir: the phone's state directory; empty means a fresh temporary one.
//   A missing or empty one is laid out (driver files under
//   system/lib/modules/, default knobs); a phone is kept as it is; any other
//   directory is refused untouched.
// - tools_dir: where the simulated tools (insmod, iwpriv, wl, ...) live.
// - knobs: KEY=VALUE scenario settings written into the state's knob file.
// Refuses, changing nothing of the process, unless the shell resolves every
// name in sim/phone_tools.h inside the phone.
// Puts the tools first on PATH, exports MMI_SIM_STATE, gives the process a
// private view of the Broadcom firmware-path parameter where the machine
// allows it, and finally chdir()s into the state directory (the phone's
// root, against which the driver paths resolve).
// Returns false with a one-line reason in *error.
bool start_session(const std::string& state_dir, const std::string& tools_dir,
                   const std::vector<std::string>& knobs, std::string* resolved_state_dir,
                   std::string* error);

}  // namespace sim
