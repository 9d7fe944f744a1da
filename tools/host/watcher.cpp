#include "tools/host/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <thread>
#include <utility>

#include "tools/common/clock.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

constexpr char kWake = 0;  // not a signal number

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

void watch(const watch_calls& calls) {
  // Named apart from the module's workers, which inherit "mmi-host".
  pthread_setname_np(pthread_self(), "mmi-watcher");
  int signals_seen = 0;
  for (;;) {
    int wait_ms = -1;
    if (std::optional<double> deadline = calls.deadline_ms()) {
      double left = *deadline - monotonic_ms();
      if (left <= 0) {
        calls.time_is_up();
        continue;  // not reached
      }
      wait_ms = static_cast<int>(std::ceil(left));
    }
    pollfd ready{g_pipe[0], POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) continue;
    char bytes[16];
    ssize_t got = read(g_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] != kWake) calls.signalled(bytes[i], ++signals_seen);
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

  shim_host_scope ours;  // the host's own thread: not a module worker
  std::thread(watch, std::move(calls)).detach();
}

int received_signal() { return g_received.load(); }

void wake_watcher() {
  if (g_pipe[1] < 0) return;
  char byte = kWake;
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace mmi
