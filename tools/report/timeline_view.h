// What the picture and the trace-event file read off a run: its time span,
// its lanes and what each worker does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/run/run_model.h"

namespace mmi {

// The earliest and latest time the run mentions; a command without an end
// lasts until the latest.
double first_ms(const run& r);
double last_ms(const run& r);
double end_or_last(const run& r, const command& c);

// Thread ids that appear, 0 first, ascending.
std::vector<int> lane_threads(const run& r);

// What a worker does, from its command lines ("pronto on", "bcm scan");
// "request thread" for thread 0, "worker" when no row of the table fits.
std::string thread_role(const run& r, int thread);

// "request thread" or "thread 2: pronto on".
std::string lane_name(const run& r, int thread);

// Every lane's name, by thread id in lane_threads() order, in one pass over
// the commands: as lane_name() gives each, for a run of many threads.
std::vector<std::pair<int, std::string>> lane_names(const run& r);

}  // namespace mmi
