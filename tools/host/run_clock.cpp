#include "tools/host/run_clock.h"

#include "common/clock.h"
#include "tools/shim/shim.h"

namespace mmi {

std::string start_run_clock(const options& parsed) {
  if (!parsed.simulated_clock) return "";
  // A command on this machine's own tools takes the machine's time, which a
  // simulated clock would not see pass.
  if (!parsed.sim) return "--clock simulated is for a simulated phone: give --sim too";
  if (mmi_shim_clock_start() != 0) return "--clock simulated: cannot open the clock's socket";
  use_run_clock({mmi_shim_clock_now_ms, mmi_shim_clock_sleep_ms});
  return "";
}

}  // namespace mmi
