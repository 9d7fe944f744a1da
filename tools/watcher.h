// The watcher thread: ends the run on SIGINT, SIGQUIT, SIGTERM or SIGHUP
// and when a request runs past --timeout, whatever the request thread is
// doing (asleep in the module, waiting in system()).
#pragma once

namespace mmi_cli {

// Installs the signal handlers (not for a signal ignored at start, as
// under nohup) and starts the watcher. Also makes a write to a closed
// standard output fail with EPIPE instead of killing mmi-host, so the run
// still ends in order. Commands the module runs start with every signal's
// default action, as before.
void start_watcher();

// The current request's deadline changed (begun, returned).
void wake_watcher();

// The first of those signals received, or 0. The watcher ends the run on it;
// the request thread and finish() look too, so that a signal that came while
// a request ran marks that request, and one that came as the run was
// finishing is not lost.
int received_signal();

}  // namespace mmi_cli
