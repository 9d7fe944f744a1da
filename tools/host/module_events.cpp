/*
 * Passes the shim's reports of commands and threads on to the run. watch_module registers one
 * callback with the run_core as its context, so the core must exist first and outlive the events.
 */
#include "tools/host/module_events.h"

#include <unistd.h>

#include "tools/host/ending.h"
#include "tools/run/run_core.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

void on_shim_event(const mmi_shim_event* event, void* context) {
  auto* core = static_cast<run_core*>(context);
  switch (event->kind) {
    case MMI_SHIM_COMMAND_START: {
      command started;
      started.id = event->id;
      started.thread = event->thread;
      started.call = event->call == MMI_SHIM_POPEN ? "popen" : "system";
      // A std::string cannot be built from a null pointer.
      started.text = event->text != nullptr ? event->text : "";
      started.start_ms = event->ms;
      started.failed_on_purpose = event->failed_on_purpose != 0;
      if (!core->command_starts(started)) {
        // pause() returns after a handled signal, hence the loop.
        for (;;) pause();
      }
      break;
    }
    case MMI_SHIM_COMMAND_END:
      // A nonzero result is the signal that ended the command.
      if (int signal = core->command_ends(event->id, event->ms, event->status)) {
        run_ending::instance().stop_once(ending::interrupted, signal);
      }
      break;
    case MMI_SHIM_THREAD_START:
      core->thread_starts(event->id, event->ms, event->failed_on_purpose != 0);
      break;
    case MMI_SHIM_THREAD_END: core->thread_ends(event->id, event->ms); break;
  }
}

}  // namespace

void watch_module(run_core* core) { mmi_shim_set_observer(on_shim_event, core); }

}  // namespace mmi
