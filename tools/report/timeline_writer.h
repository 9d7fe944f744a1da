// The run's picture and trace-event file: written by mmi-timeline from a
// report, and by mmi-host (--timeline, --trace-events) from its own run
// once the run has ended, however it ended. mmi-host's writer keeps the
// whole run for that (run_recorder.h), so it is a listener only when one
// of the two is asked for.
#pragma once

#include <string>

#include "common/output_file.h"
#include "tools/run/run_recorder.h"

namespace mmi {

// The picture to svg_fd, the trace-event file to trace_fd; a descriptor
// below 0 is skipped. False, with the reason, when one cannot be written
// whole.
bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error);

class timeline_writer : public run_recorder {
 public:
  // Either may be null: that file was not asked for.
  // Without the picture, only what the trace-event file shows of each
  // request is kept.
  timeline_writer(output_file* svg, output_file* trace)
      : run_recorder(svg != nullptr ? requests_kept::whole : requests_kept::timed),
        svg_(svg),
        trace_(trace) {}
  void run_ends(const run_state& r) override;

 private:
  output_file* svg_;
  output_file* trace_;
};

}  // namespace mmi
