#include "tools/host/ticker.h"

#include <poll.h>
#include <pthread.h>

#include <cmath>
#include <thread>

#include "common/clock.h"
#include "tools/report/progress_line.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

constexpr double kRedrawEveryMs = 100;

// Between redraws it waits on the pipe of the module's output, when there
// is one, and has the line relay what comes out of it at once.
void run_ticker(progress_line* line) {
  pthread_setname_np(pthread_self(), "mmi-ticker");  // not one of the module's workers
  double next_tick_ms = monotonic_ms() + kRedrawEveryMs;
  for (;;) {
    double now_ms = monotonic_ms();
    if (now_ms >= next_tick_ms) {
      line->tick(now_ms);
      next_tick_ms = now_ms + kRedrawEveryMs;
    }
    pollfd relayed{line->relayed_fd(), POLLIN, 0};
    int wait_ms = static_cast<int>(std::ceil(next_tick_ms - now_ms));
    // A negative descriptor is passed over: poll() is then a pause.
    if (poll(&relayed, 1, wait_ms) > 0) line->relay(monotonic_ms());
  }
}

}  // namespace

void start_ticker(progress_line* line) {
  if (line == nullptr) return;
  shim_host_scope ours;  // the host's own thread: not a module worker
  std::thread(run_ticker, line).detach();
}

}  // namespace mmi
