// What the process needs before anything else runs: the shim told about
// --trace, standard input checked when it is the script, refused MMI_FAULT
// entries refused, every process started from now on marked as ours, an
// exit() of the module recorded as the run's ending.
#pragma once

#include <string>

#include "tools/host/options.h"
#include "tools/host/streams.h"

namespace mmi {

// "" when the run can go on, else the reason for a usage error.
std::string prepare_process(const options& parsed, const closed_streams& closed);

// A sanitizer runtime may start a thread of its own through the shim the
// first time the process creates one (ThreadSanitizer's background thread,
// in some versions); starting one thread of ours first keeps that out of
// the trace and of MMI_FAULT's counting. Before anything of the run.
void start_sanitizer_threads();

}  // namespace mmi
