// The run's picture and trace-event file: written by mmi-timeline from a
// report, and by mmi-host (--timeline, --trace-events) from its own run's
// model once the run has ended, however it ended.
#pragma once

#include <string>

#include "tools/common/output_file.h"
#include "tools/run/listener.h"

namespace mmi {

// The picture to svg_fd, the trace-event file to trace_fd; a descriptor
// below 0 is skipped. False, with the reason, when one cannot be written
// whole.
bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error);

class timeline_writer : public run_listener {
 public:
  // Either may be null: that file was not asked for.
  timeline_writer(output_file* svg, output_file* trace) : svg_(svg), trace_(trace) {}
  void run_ends(const run& r) override;

 private:
  output_file* svg_;
  output_file* trace_;
};

}  // namespace mmi
