#include "tools/host/ticker.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tools/common/write_all.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto kShowAfter = std::chrono::seconds(1);  // quick requests stay quiet
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

struct ticker_state {
  std::mutex guard;
  std::condition_variable changed;
  bool running = false;
  clock::time_point since;
  bool shown = false;  // the counter is on the screen
};

// Never destroyed: the thread is still waiting on it when the process exits.
ticker_state* g_ticker = nullptr;

void draw(double seconds) {
  char text[32];
  int length = std::snprintf(text, sizeof text, "\r[%5.1f s]", seconds);
  write_all(2, text, static_cast<std::size_t>(length));
}

void run_ticker(ticker_state* state) {
  pthread_setname_np(pthread_self(), "mmi-ticker");  // not one of the module's workers
  std::unique_lock<std::mutex> lock(state->guard);
  for (;;) {
    state->changed.wait(lock, [state] { return state->running; });
    clock::time_point since = state->since;
    auto over = [state, since] { return !state->running || state->since != since; };
    if (state->changed.wait_until(lock, since + kShowAfter, over)) continue;
    while (!over()) {
      draw(std::chrono::duration<double>(clock::now() - since).count());
      state->shown = true;
      state->changed.wait_for(lock, kRedrawEvery, over);
    }
  }
}

}  // namespace

void start_ticker() {
  if (!isatty(2)) return;
  g_ticker = new ticker_state;
  shim_host_scope ours;  // the host's own thread: not a module worker
  std::thread(run_ticker, g_ticker).detach();
}

void ticker_begin() {
  if (g_ticker == nullptr) return;
  std::lock_guard<std::mutex> lock(g_ticker->guard);
  g_ticker->running = true;
  g_ticker->since = clock::now();
  g_ticker->changed.notify_all();
}

void ticker_end() {
  if (g_ticker == nullptr) return;
  std::lock_guard<std::mutex> lock(g_ticker->guard);
  g_ticker->running = false;
  if (g_ticker->shown) write_all(2, "\r\033[K", 4);  // erase the counter before anything follows
  g_ticker->shown = false;
  g_ticker->changed.notify_all();
}

}  // namespace mmi
