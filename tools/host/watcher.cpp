#include "tools/host/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "common/clock.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

constexpr char kWake = 0;     // not a signal number
constexpr char kAlarm = 127;  // the simulated clock reached the alarm; not a signal number either

// On the simulated clock a command that never ends holds time still, so its
// deadline would never come: one that holds it still this long on the
// machine's clock is past its deadline all the same.
constexpr double kStillClockLimitMs = 60000;
constexpr int kStillClockLookMs = 1000;

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};  // lock-free: safe in a handler

// Only async-signal-safe work here: the watcher does the rest.
void on_signal(int signal) {
  int saved = errno;
  int none = 0;
  g_received.compare_exchange_strong(none, signal);
  char byte = static_cast<char>(signal);
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void on_sigpipe(int) {}

const watch_calls* g_calls = nullptr;  // set once, before the watcher starts

bool simulated() { return mmi_shim_clock_simulated() != 0; }

double machine_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The simulated clock's alarm at the deadline, set at once by whoever moved
// the deadline, so that time cannot pass it before the watcher looks. The
// deadline is read under the lock, so a late setter never puts back one
// that was moved meanwhile.
std::mutex g_alarm_lock;
void set_alarm() {
  std::lock_guard<std::mutex> hold(g_alarm_lock);
  std::optional<double> deadline = g_calls->deadline_ms();
  mmi_shim_clock_set_alarm(deadline ? *deadline : -1, g_pipe[1], kAlarm);
}

// Whether the simulated clock has stood still, with a deadline ahead, for
// kStillClockLimitMs of the machine's time.
class still_clock {
 public:
  bool too_long(bool deadline_ahead) {
    double clock = monotonic_ms();
    double machine = machine_ms();
    if (!deadline_ahead || clock != clock_) {
      clock_ = clock;
      since_ = machine;
      return false;
    }
    return machine - since_ >= kStillClockLimitMs;
  }

 private:
  double clock_ = -1;
  double since_ = 0;
};

void watch(const watch_calls& calls) {
  // Named apart from the module's workers, which inherit "mmi-host".
  pthread_setname_np(pthread_self(), "mmi-watcher");
  int signals_seen = 0;
  still_clock still;
  for (;;) {
    int wait_ms = -1;
    std::optional<double> deadline = calls.deadline_ms();
    if (deadline) {
      double left = *deadline - monotonic_ms();
      if (left <= 0 || (simulated() && still.too_long(true))) {
        calls.time_is_up();
        continue;  // not reached, or the teardown's bound from now
      }
      wait_ms = static_cast<int>(std::ceil(left));
    }
    if (simulated()) {
      if (!deadline) still.too_long(false);
      set_alarm();  // also lets time go on when the alarm brought us here
      wait_ms = deadline ? kStillClockLookMs : -1;
    }
    pollfd ready{g_pipe[0], POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) continue;
    char bytes[16];
    ssize_t got = read(g_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] != kWake && bytes[i] != kAlarm) calls.signalled(bytes[i], ++signals_seen);
    }
  }
}

}  // namespace

void start_watcher(watch_calls calls) {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  // A caught signal goes back to its default in a started command; an
  // ignored SIGPIPE would not.
  struct sigaction pipe_action {};
  pipe_action.sa_handler = on_sigpipe;
  pipe_action.sa_flags = SA_RESTART;
  sigemptyset(&pipe_action.sa_mask);
  sigaction(SIGPIPE, &pipe_action, nullptr);

  g_calls = new watch_calls(std::move(calls));  // the watcher's and wake_watcher's, never freed
  if (simulated()) set_alarm();
  shim_host_scope ours;  // the host's own thread: not a module worker
  std::thread(watch, *g_calls).detach();
}

int received_signal() { return g_received.load(); }

void wake_watcher() {
  if (g_pipe[1] < 0) return;
  if (simulated() && g_calls != nullptr) set_alarm();
  char byte = kWake;
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace mmi
