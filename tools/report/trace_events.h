// The run in the trace-event JSON format that Perfetto and chrome://tracing
// open, for runs too long for one picture: a track per thread with a
// complete event per command, a track of requests, replies as instants.
// One event a line; written in one pass over the run, a piece at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/run/run_model.h"

namespace mmi {

// The file's text in pieces of whole lines of about kTracePiece bytes,
// each handed to put as it fills; false as soon as put refuses one.
constexpr std::size_t kTracePiece = std::size_t{64} * 1024;
bool write_trace_events(const run& r, const std::function<bool(const std::string&)>& put);

// The whole text at once, for a test or a small run.
std::string trace_events_json(const run& r);

}  // namespace mmi
