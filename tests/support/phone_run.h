// One mmi-host run on a simulated phone, as the tests of the module's
// behaviour start it: which dispatcher, the phone's scenario knobs, the
// module's configuration, a state directory to keep (or a fresh phone), the
// environment for the shim (MMI_FAULT), other options, the requests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_run.h"

namespace mmi_test {

struct phone_run {
  phone_run() = default;
  // A table's row: a dispatcher, the phone's knobs, the requests, the
  // environment.
  phone_run(std::string dispatch_, std::vector<std::string> knobs_,
            std::vector<std::string> requests_, env_list env_ = {})
      : requests(std::move(requests_)),
        knobs(std::move(knobs_)),
        dispatch(std::move(dispatch_)),
        env(std::move(env_)) {}

  std::vector<std::string> requests;
  std::vector<std::string> knobs;    // --sim-knob KEY=VALUE
  std::string dispatch;              // --dispatch; empty: the module's entry
  std::vector<std::string> config;   // --config KEY=VALUE, the value verbatim
  std::string state_dir;             // --sim-state DIR; empty: a fresh phone
  std::vector<std::string> options;  // any other mmi-host options
  env_list env;                      // e.g. MMI_FAULT
  std::string stdin_text;            // a request script, with no requests given
  bool start_with_sigpipe_ignored = false;
};

// The invocation: options first, then the requests.
host_invocation on_phone(const phone_run& run);

host_result run_on_phone(const phone_run& run);

}  // namespace mmi_test
