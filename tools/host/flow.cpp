#include "tools/host/flow.h"

#include <vector>

#include "common/clock.h"
#include "common/host_stderr.h"
#include "common/write_all.h"
#include "tools/host/request_step.h"
#include "tools/host/script.h"
#include "tools/host/watcher.h"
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

// How often a wait looks whether the run was stopped meanwhile.
constexpr double kStopLookMs = 10;

// Waits ms unless the main part is stopped first (a timeout, a signal); in
// the teardown, which follows a stop, the whole time (a second signal, or
// the teardown's bound, ends the run from the watcher).
void wait_unless_stopped(run_core* core, double ms, bool in_teardown) {
  double until = monotonic_ms() + ms;
  double left = ms;
  while (left > 0 && (in_teardown || !core->stopped())) {
    sleep_ms(left < kStopLookMs ? left : kStopLookMs);
    left = until - monotonic_ms();
  }
}

}  // namespace

script_flow::script_flow(run_core* core, const loaded_module& module, script_reader* script,
                         flow_settings settings)
    : core_(core), module_(module), script_(script), settings_(settings) {}

bool script_flow::stopped(ending* how) {
  std::optional<run_core::stop> stop = core_->stopped();
  if (stop) *how = stop->how;
  return stop.has_value();
}

bool script_flow::run_step(request_plan* plan, bool from_script, bool in_teardown, ending* how,
                           std::string* error) {
  if (!in_teardown && stopped(how)) return false;
  if (plan->pause_ms) {
    double start = monotonic_ms();
    wait_unless_stopped(core_, *plan->pause_ms, in_teardown);
    core_->pause_made(*plan, start, monotonic_ms());
    return in_teardown || !stopped(how);
  }
  if (core_->left_out(*plan)) {
    // Its lines are read all the same: they belong to it, not the next one.
    if (from_script && !script_->read_expectations(&plan->expected, error)) {
      *how = ending::bad_input;
      return false;
    }
    return true;
  }
  run_request(core_, module_, *plan);
  bool passed = true;
  if (from_script) {
    if (!settle_request(core_, script_, plan, &passed, error)) {
      *how = ending::bad_input;
      return false;
    }
  } else {
    core_->expectations_read(plan->expected);
    passed = core_->request_done();
  }
  while (!passed && core_->retry_due()) {
    wait_unless_stopped(core_, plan->expected.retry->after_ms, in_teardown);
    if (core_->stopped() && !in_teardown) break;
    run_request(core_, module_, *plan, true);
    passed = core_->request_done();
  }
  if (!in_teardown && stopped(how)) return false;
  if (!passed && settings_.fail_fast && !in_teardown) {
    *how = ending::failed_fast;
    return false;
  }
  return true;
}

ending script_flow::run_main(std::string* error) {
  int rounds = settings_.repeat > 0 ? settings_.repeat : 1;
  std::vector<request_plan> kept;  // the first round's steps, for the rounds after it
  ending how = ending::completed;
  request_plan plan;
  if (settings_.repeat > 0) core_->round_begins(1);
  while (script_->next(&plan, error)) {
    if (plan.teardown) {
      first_teardown_step_ = plan;
      break;
    }
    if (!run_step(&plan, true, false, &how, error)) return how;
    if (rounds > 1) kept.push_back(plan);
  }
  if (!error->empty()) return ending::bad_input;
  for (int round = 2; round <= rounds; ++round) {
    core_->round_begins(round);
    for (request_plan& step : kept) {
      if (!run_step(&step, false, false, &how, error)) return how;
    }
  }
  return ending::completed;
}

ending script_flow::run_teardown(ending main_part, std::string* error) {
  if (!first_teardown_step_) {
    // A main part cut short: the teardown only when the script holds one
    // within reach; what it leaves before it is not run.
    if (main_part == ending::completed || !script_->teardown_ahead()) return main_part;
    core_->request_done();  // one whose lines under it held the refused one
    core_->left_before_teardown(script_->skip_to_teardown());
    request_plan plan;
    std::string refused;
    if (!script_->next(&plan, &refused)) return main_part;
    first_teardown_step_ = plan;
  }
  core_->teardown_begins(monotonic_ms());
  wake_watcher();
  request_plan plan = *first_teardown_step_;
  ending how = main_part;
  std::string refused;
  do {
    ending ignored = main_part;
    if (!run_step(&plan, true, true, &ignored, &refused)) break;
  } while (script_->next(&plan, &refused));
  if (!refused.empty() && main_part == ending::completed) {
    *error = refused;
    how = ending::bad_input;
  }
  return how;
}

ending run_whole_script(run_core* core, const loaded_module& module, script_reader* script,
                        flow_settings settings, std::string* error) {
  script_flow flow(core, module, script, settings);
  ending how = flow.run_main(error);
  if (how == ending::bad_input) {
    write_all(host_stderr(), "mmi-host: " + *error + "\n");
    error->clear();
  }
  return flow.run_teardown(how, error);
}

}  // namespace mmi
