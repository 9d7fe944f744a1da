// The run in the trace-event JSON format that Perfetto and chrome://tracing
// open, for runs too long for one picture: a track per thread with a
// complete event per command, a track of requests, replies as instants.
#pragma once

#include <string>

#include "tools/run_report.h"

namespace mmi_timeline {

std::string trace_events_json(const run& r);

}  // namespace mmi_timeline
