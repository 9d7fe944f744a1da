#include "tools/host/ticker.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "tools/common/clock.h"
#include "tools/report/progress_line.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

void run_ticker(progress_line* line) {
  pthread_setname_np(pthread_self(), "mmi-ticker");  // not one of the module's workers
  for (;;) {
    std::this_thread::sleep_for(kRedrawEvery);
    line->tick(monotonic_ms());
  }
}

}  // namespace

void start_ticker(progress_line* line) {
  if (line == nullptr) return;
  shim_host_scope ours;  // the host's own thread: not a module worker
  std::thread(run_ticker, line).detach();
}

}  // namespace mmi
