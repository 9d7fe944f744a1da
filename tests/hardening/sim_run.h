// Runs requests through mmi-host on a fresh simulated phone, for the
// hardening tests: a dispatcher, the phone's knobs, the requests, and the
// environment for the shim (MMI_FAULT).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_run.h"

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
  strings args = {"--dispatch", r.dispatch};
  if (!r.state_dir.empty()) {
    args.push_back("--sim-state");
    args.push_back(r.state_dir);
  } else {
    args.push_back("--sim");
  }
  for (const std::string& knob : r.knobs) {
    args.push_back("--sim-knob");
    args.push_back(knob);
  }
  args.insert(args.end(), r.requests.begin(), r.requests.end());
  mmi_test::host_invocation invocation{args, "", r.env};
  invocation.start_with_sigpipe_ignored = r.sigpipe_ignored;
  return mmi_test::run_host(invocation);
}

// Each reply of a request, as sent.
inline strings texts(const mmi_test::request_record& request) {
  strings out;
  for (const mmi_test::reply& reply : request.replies) out.push_back(reply.text);
  return out;
}

// The command lines of the run that start with a prefix, in order.
inline strings commands_starting(const mmi_test::host_result& run, const std::string& prefix) {
  strings out;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.text.compare(0, prefix.size(), prefix) == 0) out.push_back(entry.text);
  return out;
}

}  // namespace hardening
