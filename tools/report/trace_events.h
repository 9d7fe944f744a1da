// The run in the trace-event JSON format that Perfetto and chrome://tracing
// open, for runs too long for one picture: a track per thread with a
// complete event per command, a track of requests, replies as instants.
#pragma once

#include <string>

#include "tools/run/run_model.h"

namespace mmi {

std::string trace_events_json(const run& r);

}  // namespace mmi
