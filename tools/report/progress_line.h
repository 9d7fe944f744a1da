// On a terminal, one line that tells where the run is:
//   [12/43] tx 11b 1  0.5 s
// (n alone when the script streams in and its length is not known), drawn
// as a request starts, redrawn in place with its running time, and erased
// before anything else is written: a reply, a note, the summary. Never
// written when standard error is not a terminal (outputs.cpp adds it only
// then).
#pragma once

#include <mutex>
#include <string>

#include "tools/run/listener.h"

namespace mmi {

class progress_line : public run_listener {
 public:
  void request_starts(const run_state& r, const request& q) override;
  void reply(const run_state& r, const request* current, const mmi::reply& sent) override;
  void request_returned(const run_state& r, const request& q) override;
  void run_ending(const run_state& r) override;
  void request_ends(const run_state& r, const request& q) override;

  // From the ticker thread, every tenth of a second: the running time.
  void tick(double now_ms);

 private:
  void draw(double now_ms);  // with guard_ held
  void erase();              // likewise

  std::mutex guard_;  // the ticker calls in beside the core
  bool running_ = false;
  bool shown_ = false;
  std::string label_;  // "[12/43] tx 11b 1"
  double start_ms_ = 0;
};

}  // namespace mmi
