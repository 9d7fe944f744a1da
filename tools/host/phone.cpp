/*
 * Starts and ends the simulated phone's session around a run, reporting both on the host's own
 * standard error.
 */
#include "tools/host/phone.h"

#include "tools/common/host_stderr.h"
#include "tools/common/write_all.h"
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
  // Set only after a successful start, so used() stays false when open() fails.
  used_ = true;
  return true;
}

void simulated_phone::close() {
  // Both values are copied before session_.close(), so the message below does not depend on the
  // session's state afterwards.
  std::string dir = session_.state_dir();
  bool temporary = session_.temporary();
  if (!session_.close() && temporary) {
    write_all(host_stderr(), "mmi-host: cannot remove the simulated phone in " + dir + "\n");
  }
}

}  // namespace mmi
