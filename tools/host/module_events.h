// The module's commands and threads, as the shim sees them, into the run.
// The shim calls in on the thread where each happens. Once the run is
// ending, a module thread that starts a command is held there: nothing it
// starts could outlive the run, and the process ends around it. A command
// ended by SIGINT or SIGQUIT (Ctrl-C, which the module itself never sees)
// ends the run.
#pragma once

namespace mmi {

class run_core;

void watch_module(run_core* core);

}  // namespace mmi
