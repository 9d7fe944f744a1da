// The run's clock: the machine's, or with --clock simulated the shim's
// simulated clock, on which the module's pauses, the tools' delays, the
// watchdog, pause lines and every recorded time run.
#pragma once

#include <string>

#include "tools/host/options.h"

namespace mmi {

// Puts the simulated clock in place when the options ask for it; call it on
// the request thread before the module is loaded and before any other
// thread starts. Returns why it cannot, or "".
std::string start_run_clock(const options& parsed);

}  // namespace mmi
