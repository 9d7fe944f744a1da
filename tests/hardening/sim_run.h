// The hardening tests' runs on a fresh simulated phone, in the terms of
// their tables: a dispatcher, the phone's knobs, the requests, the
// environment for the shim (MMI_FAULT). A row of those, handed to the one
// builder of such runs (tests/support/phone_run.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/phone_run.h"

namespace hardening {

using strings = std::vector<std::string>;

struct sim_run {
  sim_run(std::string dispatch_, strings knobs_, strings requests_, mmi_test::env_list env_ = {})
      : dispatch(std::move(dispatch_)),
        knobs(std::move(knobs_)),
        requests(std::move(requests_)),
        env(std::move(env_)) {}

  std::string dispatch;  // entry, prima, pronto, bcm or ath
  strings knobs;         // KEY=VALUE for --sim-knob
  strings requests;
  mmi_test::env_list env;
  std::string state_dir;         // empty: a fresh phone
  bool sigpipe_ignored = false;  // mmi-host started as a careless parent would
};

inline mmi_test::host_result run(const sim_run& r) {
  mmi_test::phone_run on_phone;
  on_phone.dispatch = r.dispatch;
  on_phone.knobs = r.knobs;
  on_phone.requests = r.requests;
  on_phone.env = r.env;
  on_phone.state_dir = r.state_dir;
  on_phone.start_with_sigpipe_ignored = r.sigpipe_ignored;
  return mmi_test::run_on_phone(on_phone);
}

// The command lines of the run that start with a prefix, in order.
inline strings commands_starting(const mmi_test::host_result& run, const std::string& prefix) {
  strings out;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.text.compare(0, prefix.size(), prefix) == 0) out.push_back(entry.text);
  return out;
}

}  // namespace hardening
