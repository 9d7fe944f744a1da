// The run's picture and trace-event file: written by mmi-timeline from a
// report, and by mmi-host (--timeline, --trace-events) from its own run's
// model once the run has ended, however it ended.
#pragma once

#include <string>

#include "tools/run/listener.h"

namespace mmi {

// The picture to svg_fd, the trace-event file to trace_fd; a descriptor
// below 0 is skipped. False, with the reason, when one cannot be written
// whole.
bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error);

class timeline_writer : public run_listener {
 public:
  timeline_writer(int svg_fd, int trace_fd) : svg_fd_(svg_fd), trace_fd_(trace_fd) {}
  // A file that cannot be written is named on standard error.
  void run_ends(const run& r) override;

 private:
  int svg_fd_;
  int trace_fd_;
};

}  // namespace mmi
