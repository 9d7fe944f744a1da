// One request of the run: into the run and the module, and back.
#pragma once

#include "tools/host/module.h"
#include "tools/run/run_model.h"

namespace mmi {

class run_core;

// Runs the request through the module, the watcher told of its deadline and
// the ticker shown on a terminal; again: another attempt of the last one,
// under its retry line. A signal that came while it ran stops or ends the
// run here (its commands got it too).
void run_request(run_core* core, const loaded_module& module, const request_plan& plan,
                 bool again = false);

}  // namespace mmi
