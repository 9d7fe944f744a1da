// The script's flow: each step run (a request, with its retries; a pause),
// the expectation lines under a request read, its outcome decided, and
// whether the run goes on; the rounds of --repeat; then the teardown. A
// request's outcome is decided as soon as no more of the script is waiting
// to be read, so a program (or a person) that feeds one request at a time
// and waits for its verdict gets it; expectation lines that come later are
// still judged against that request.
#pragma once

#include <optional>
#include <string>

#include "tools/host/module.h"
#include "tools/run/run_model.h"

namespace mmi {

class run_core;
class script_reader;

struct flow_settings {
  bool fail_fast = false;
  int repeat = 0;  // rounds of the main part; 0: not given, one
};

class script_flow {
 public:
  script_flow(run_core* core, const loaded_module& module, script_reader* script,
              flow_settings settings);

  // The main part, every round of it, to its end, to the first failure
  // under fail_fast, or to a stop (a timeout or a signal with a teardown
  // to follow). Returns how it ended: completed, failed_fast, timed_out,
  // interrupted, or bad_input with the reason in *error.
  ending run_main(std::string* error);

  // The teardown section, when the script has one within reach, however
  // the main part ended; never left out, not stopped by a failure. Returns
  // how the run ends: main_part, or bad_input (*error) for a refused line
  // in it.
  ending run_teardown(ending main_part, std::string* error);

 private:
  // One step; false when the main part ends there (*how says why).
  bool run_step(request_plan* plan, bool from_script, bool in_teardown, ending* how,
                std::string* error);
  bool stopped(ending* how);

  run_core* core_;
  const loaded_module& module_;
  script_reader* script_;
  flow_settings settings_;
  std::optional<request_plan> first_teardown_step_;  // read when the main part reached it
};

// The main part and then the teardown, as main runs them. A refused line
// is said on standard error before the teardown runs.
ending run_whole_script(run_core* core, const loaded_module& module, script_reader* script,
                        flow_settings settings, std::string* error);

}  // namespace mmi
