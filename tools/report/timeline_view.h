// What the picture and the trace-event file read off a run: its time span,
// its lanes and what each worker does; for a long run's picture, which
// stretches of it are drawn in detail and which threads share a lane.
#pragma once

#include <cstddef>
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

// Consecutive requests drawn in detail in a long run's picture: positions
// in run::requests, first to last.
struct detail_window {
  std::size_t first;
  std::size_t last;
};

// Each request that ran and did not pass with a few neighbours on each
// side, windows that meet merged up to a size; without a failure, the run's
// first and last requests. At most a dozen windows, those of requests that
// ended in an error (a timeout, ...) kept before plain failures: the
// failures past them are counted in not_shown.
struct detail_choice {
  std::vector<detail_window> windows;
  int not_shown = 0;
};
constexpr std::size_t kDetailNeighbours = 2;
constexpr std::size_t kMostRequestsInWindow = 12;
constexpr std::size_t kMostDetailWindows = 12;
detail_choice detail_windows(const run& r);

// Ran, and ended in neither pass nor fail: timed out, interrupted, the
// module gone, a reply not delivered.
bool ended_in_error(const request& q);

// The window's requests with the commands that started while they ran and
// those commands' threads: a run of its own, drawn as a short run is.
run part_of_run(const run& r, const detail_window& window);

// The threads of each lane, the request thread's first. A worker thread
// takes the first lane whose threads have all ended before it starts (a
// long run starts a thread per switch of the radio); with reuse off, each
// thread has a lane of its own, as lane_threads() gives them.
std::vector<std::vector<int>> lane_groups(const run& r, bool reuse);

// "request thread", "thread 2: pronto on", or for a shared lane
// "threads 2-4, 7: pronto on, pronto off".
std::string lane_name(const run& r, const std::vector<int>& threads);
// Every lane's name, by thread id in lane_threads() order, in one pass over
// the commands: as lane_name() gives each, for a run of many threads.
std::vector<std::pair<int, std::string>> lane_names(const run& r);

}  // namespace mmi
