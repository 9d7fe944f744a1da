// Writes a run's picture and trace-event file, for mmi-timeline and for
// mmi-host at the end of its run.
#pragma once

#include <string>

#include "tools/run_report.h"

namespace mmi_timeline {

// The picture to svg_fd, the trace-event file to trace_fd; a descriptor
// below 0 is skipped. False, with the reason, when one cannot be written
// whole.
bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error);

}  // namespace mmi_timeline
