#include "tools/host/phone.h"

#include "sim/session.h"
#include "tools/common/temp_dir.h"
#include "tools/common/write_all.h"
#include "tools/host/locations.h"
#include "tools/host/streams.h"
#include "tools/shim/shim.h"

namespace mmi {

bool simulated_phone::open(const options& parsed, std::string* error) {
  std::string dir = absolute(parsed.sim_state);
  if (dir.empty()) {
    // Made here, so that it is ours to remove however the run ends, a
    // refused set-up included.
    std::string why;
    made_dir_ = make_temp_dir("mmi-sim", &why);
    if (made_dir_.empty()) {
      *error = "cannot create a directory for the simulated phone from " + why;
      return false;
    }
    dir = made_dir_;
  }
  bool started;
  {
    shim_host_scope ours;  // the phone's set-up is not the module's doing
    started = sim::start_session(dir, sim_tools_dir(), parsed.sim_knobs, &state_dir_, error);
  }
  if (!started) {
    *error = "cannot start the simulated phone: " + *error;
    return false;
  }
  write_all(2, "mmi-host: simulated phone in " + state_dir_ + "\n");
  used_ = true;
  return true;
}

void simulated_phone::close() {
  if (made_dir_.empty()) return;
  if (!remove_tree(made_dir_)) {
    write_all(2, "mmi-host: cannot remove the simulated phone in " +
                     (used_ ? state_dir_ : made_dir_) + "\n");
  }
  made_dir_.clear();
}

}  // namespace mmi
