// A simulated phone for the calling process (mmi-host --sim).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace sim {

class phone_session {
 public:
  phone_session() = default;
  ~phone_session() { close(); }
  phone_session(const phone_session&) = delete;
  phone_session& operator=(const phone_session&) = delete;

  // Prepares the simulated phone and moves this process onto it:
  // - state_dir: the phone's state directory. Empty: a fresh temporary one,
  //   $TMPDIR/mmi-sim-XXXXXX (/tmp without TMPDIR), which this session owns:
  //   close() removes it, and a start that fails removes it at once. A
  //   missing or empty one is laid out (driver files under
  //   system/lib/modules/, default knobs); a phone is kept as it is; any
  //   other directory is refused untouched. A named one is never removed.
  // - tools_dir: where the simulated tools (insmod, iwpriv, wl, ...) live.
  // - knobs: KEY=VALUE scenario settings written into the state's knob file.
  // Refuses, changing nothing of the process, unless the shell resolves every
  // name in sim/phone_tools.h inside the phone.
  // Puts the tools first on PATH, exports MMI_SIM_STATE, gives the process a
  // private view of the Broadcom firmware-path parameter where the machine
  // allows it, and finally chdir()s into the state directory (the phone's
  // root, against which the driver paths resolve).
  // Returns false with a one-line reason in *error. Call it once.
  bool start(const std::string& state_dir, const std::string& tools_dir,
             const std::vector<std::string>& knobs, std::string* error);

  // The phone's state directory, absolute; empty until start succeeds.
  [[nodiscard]] const std::string& state_dir() const { return state_dir_; }
  // The state directory is the session's own temporary one.
  [[nodiscard]] bool temporary() const { return temporary_; }

  // Ends the session: removes the temporary state directory, a named one
  // staying for inspection. Call it once the phone's tools have ended (they
  // write into the directory). Only the first call acts, from any thread;
  // false when a temporary directory could not be removed whole.
  bool close();

 private:
  std::string state_dir_;
  bool temporary_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace sim
