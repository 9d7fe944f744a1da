// The simulated phone a run goes to with --sim: a fresh state directory of
// its own, removed when the run ends however it ends, or the one --sim-state
// names, kept for inspection.
#pragma once

#include <string>

#include "sim/session.h"
#include "tools/host/options.h"

namespace mmi {

class simulated_phone {
 public:
  // Makes the directory (unless --sim-state names one) and moves this
  // process onto the phone; says "simulated phone in DIR" on standard
  // error. False with the reason in *error; a directory made for it is
  // still removed by close().
  bool open(const options& parsed, std::string* error);

  // Removes a directory made for this run; says so when it cannot.
  void close();

  [[nodiscard]] bool used() const { return used_; }
  [[nodiscard]] const std::string& state_dir() const { return session_.state_dir(); }

 private:
  // Where a kept phone remembers the last time of the simulated clock that
  // ran on it: milliseconds, one line.
  static constexpr const char* kClockFile = "clock";
  [[nodiscard]] std::string clock_file() const;

  bool used_ = false;
  sim::phone_session session_;  // owns a fresh state directory, and removes it
};

}  // namespace mmi
