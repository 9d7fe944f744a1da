// One mmi-host process on a simulated phone per scenario, and the few views
// of its record that the WCN tests compare: the replies of one request and
// the command lines that ran during it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/host_run.h"

namespace wcn_test {

struct phone_setup {
  std::vector<std::string> knobs;    // --sim-knob KEY=VALUE
  std::vector<std::string> config;   // --config KEY=VALUE, value verbatim
  mmi_test::env_list env;            // e.g. MMI_FAULT
  std::string state_dir;             // empty: a fresh phone of its own
  std::vector<std::string> options;  // other mmi-host options, e.g. --dispatch
};

// Runs the requests in order in one host process, through the entry unless
// the options say otherwise. Fails the test when a request did not complete.
mmi_test::host_result run_phone(const std::vector<std::string>& requests,
                                const phone_setup& setup = {});

// The commands (system and popen) that started during the request: from its
// beginning up to, not including, its end, the instant the next begins.
std::vector<mmi_test::trace_entry> calls_of(const mmi_test::host_result& run,
                                            const mmi_test::request_record& request);
// Their command lines.
std::vector<std::string> commands_of(const mmi_test::host_result& run,
                                     const mmi_test::request_record& request);

// One raw value of a phone's phone.state ("" when unset).
std::string phone_value(const std::string& state_dir, const std::string& key);

}  // namespace wcn_test
