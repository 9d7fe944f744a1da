#include "tools/host/flow.h"

#include "tools/host/request_step.h"
#include "tools/host/script.h"
#include "tools/run/run_core.h"

namespace mmi {

namespace {

// The expectation lines under the request that just ran, and its outcome:
// decided at once when nothing more is waiting, judged again on what comes
// after. False, with *error, for a refused line.
bool settle_request(run_core* core, script_reader* script, request_plan* plan, bool* passed,
                    std::string* error) {
  bool complete = true;
  bool read = script->read_expectations(&plan->expected, error, &complete);
  core->expectations_read(plan->expected);
  if (!read) return false;
  *passed = core->request_done();
  while (!complete) {
    std::size_t known = plan->expected.source.size();
    read = script->read_expectations(&plan->expected, error, &complete, true);
    if (plan->expected.source.size() != known)
      *passed = core->expectations_came_late(plan->expected);
    if (!read) return false;
  }
  return true;
}

}  // namespace

ending run_script(run_core* core, const loaded_module& module, script_reader* script,
                  bool fail_fast, std::string* error) {
  request_plan plan;
  while (script->next(&plan, error)) {
    run_request(core, module, plan);
    bool passed = true;
    if (!settle_request(core, script, &plan, &passed, error)) break;
    if (!passed && fail_fast) return ending::failed_fast;
  }
  return error->empty() ? ending::completed : ending::bad_input;
}

}  // namespace mmi
