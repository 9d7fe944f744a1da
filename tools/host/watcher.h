// The watcher thread: ends the run on SIGINT, SIGQUIT, SIGTERM or SIGHUP
// and when a request runs past its deadline, whatever the request thread is
// doing (asleep in the module, waiting in system()).
#pragma once

#include <functional>
#include <optional>

namespace mmi {

struct watch_calls {
  // When the current request's time is up (CLOCK_MONOTONIC ms), if ever.
  std::function<std::optional<double>()> deadline_ms;
  // End the run; neither returns when the ending is forced.
  std::function<void()> time_is_up;
  // nth: 1 for the first signal received, 2 for the next, ...
  std::function<void(int signal, int nth)> signalled;
};

// Installs the signal handlers (not for a signal ignored at start, as
// under nohup) and starts the watcher. Also makes a write to a closed
// standard output fail with EPIPE instead of killing mmi-host, so the run
// still ends in order. Commands the module runs start with every signal's
// default action, as before.
void start_watcher(watch_calls calls);

// The current request's deadline changed (begun, returned).
void wake_watcher();

// The first of those signals received, or 0. The watcher ends the run on it;
// the request thread and the ending look too, so that a signal that came
// while a request ran marks that request, and one that came as the run was
// ending is not lost.
int received_signal();

}  // namespace mmi
