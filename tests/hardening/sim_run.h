// The hardening tests' runs on a fresh simulated phone, in the terms of
// their tables: a dispatcher, the phone's knobs, the requests, the
// environment for the shim (MMI_FAULT); a row of those is a run of the one
// builder of such runs (tests/support/phone_run.h).
#pragma once

#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/phone_run.h"

namespace hardening {

using strings = std::vector<std::string>;

using sim_run = mmi_test::phone_run;

inline mmi_test::host_result run(const sim_run& r) { return mmi_test::run_on_phone(r); }

// The command lines of the run that start with a prefix, in order.
inline strings commands_starting(const mmi_test::host_result& run, const std::string& prefix) {
  strings out;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.text.compare(0, prefix.size(), prefix) == 0) out.push_back(entry.text);
  return out;
}

}  // namespace hardening
