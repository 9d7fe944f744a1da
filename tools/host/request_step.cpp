/*
 * Drives one attempt at a request, from telling the run it begins, through the module call, to
 * handing back the verdict.
 */
#include "tools/host/request_step.h"

#include "common/clock.h"
#include "tools/host/ending.h"
#include "tools/host/watcher.h"
#include "tools/run/run_core.h"

namespace mmi {

void run_request(run_core* core, const loaded_module& module, const request_plan& plan,
                 bool again) {
  if (again) {
    core->retry_begins(monotonic_ms(), utc_now());
  } else {
    core->request_begins(plan, monotonic_ms(), utc_now());
  }
  wake_watcher();
  int verdict = call_module(module, plan.words);
  core->request_returned(verdict, monotonic_ms());
  // Looked at only after request_returned(), so the run has the verdict before it is stopped.
  if (int signal = received_signal(); signal != 0)
    run_ending::instance().stop_once(ending::interrupted, signal);
}

}  // namespace mmi
