// One mmi-host process on a simulated phone per scenario, and the phone's
// state afterwards; the views of its record (the command lines that ran
// during a request) are tests/support's.
#pragma once

#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/phone_run.h"

namespace wcn_test {

// The phone's knobs, the module's configuration, the environment, a state
// directory to keep, other options (e.g. --dispatch); the requests are
// given apart.
using phone_setup = mmi_test::phone_run;

// Runs the requests in order in one host process, through the entry unless
// the options say otherwise. Fails the test when a request did not complete.
mmi_test::host_result run_phone(const std::vector<std::string>& requests,
                                const phone_setup& setup = {});

// One raw value of a phone's phone.state ("" when unset).
std::string phone_value(const std::string& state_dir, const std::string& key);

}  // namespace wcn_test
