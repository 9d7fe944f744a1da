// Writes a run's picture and trace-event file, for mmi-timeline and for
// mmi-host at the end of its run.
#pragma once

#include <string>

#include "tools/run_report.h"

namespace mmi_timeline {

// An empty path writes nothing; "-" writes to standard output. False,
// with the reason, when a file cannot be written whole.
bool write_timeline_files(const run& r, const std::string& svg_path, const std::string& trace_path,
                          std::string* error);

}  // namespace mmi_timeline
