#include "tools/host/phone.h"

#include <cstdlib>

#include "common/clock.h"
#include "common/host_stderr.h"
#include "common/write_all.h"
#include "sim/state.h"
#include "tools/host/locations.h"
#include "tools/host/streams.h"
#include "tools/shim/shim.h"

namespace mmi {

bool simulated_phone::open(const options& parsed, std::string* error) {
  bool started;
  {
    shim_host_scope ours;  // the phone's set-up is not the module's doing
    started = session_.start(absolute(parsed.sim_state), sim_tools_dir(), parsed.sim_knobs, error);
  }
  if (!started) {
    *error = "cannot start the simulated phone: " + *error;
    return false;
  }
  write_all(host_stderr(), "mmi-host: simulated phone in " + session_.state_dir() + "\n");
  used_ = true;
  // A kept phone's clock never goes back: its times (a receive test's start,
  // say) stay in the past of the next run's, which a simulated run may have
  // carried ahead of the machine's clock.
  if (mmi_shim_clock_simulated() != 0) {
    std::string text;
    if (sim::read_file(clock_file(), &text))
      mmi_shim_clock_not_before(std::strtod(text.c_str(), nullptr));
  }
  return true;
}

std::string simulated_phone::clock_file() const { return session_.state_dir() + "/" + kClockFile; }

void simulated_phone::close() {
  std::string dir = session_.state_dir();
  bool temporary = session_.temporary();
  if (used_ && !temporary && mmi_shim_clock_simulated() != 0) {
    shim_host_scope ours;
    sim::write_file_atomic(clock_file(), std::to_string(monotonic_ms()) + "\n");
  }
  if (!session_.close() && temporary) {
    write_all(host_stderr(), "mmi-host: cannot remove the simulated phone in " + dir + "\n");
  }
}

}  // namespace mmi
