// Runs mmi-host on a simulated phone of the test's own, and reads back what
// the radio layer did: replies per request, the trace of its commands and
// threads, and the phone's driver state afterwards. The runs are on the
// simulated clock unless their options name another: a pause shows in the
// trace as exactly its length, and a command takes no time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/sim/phone.h"
#include "tests/support/host_run.h"

namespace radio_test {

// mmi-host --sim-state <phone> ARGS...: options first, then the requests.
mmi_test::host_result run_on(const simtest::test_phone& phone, const std::vector<std::string>& args,
                             const mmi_test::env_list& env = {});

// The same, and fails the test unless every request completed.
mmi_test::host_result run_all(const simtest::test_phone& phone,
                              const std::vector<std::string>& args,
                              const mmi_test::env_list& env = {});

using mmi_test::replies_of;
using mmi_test::texts_of;

// Command lines run on worker threads from the start of the request on,
// to the end of the run: a worker may outlive the request that started it.
std::vector<mmi_test::trace_entry> worker_commands_from(const mmi_test::host_result& run,
                                                        const mmi_test::request_record& request);

// Trace entries of one call kind during the request.
std::vector<mmi_test::trace_entry> calls_during(const mmi_test::host_result& run,
                                                const mmi_test::request_record& request,
                                                const std::string& call);

// The phone's loaded driver modules: name -> "FILE" or "FILE PARAMS".
std::map<std::string, std::string> loaded_modules(const simtest::test_phone& phone);

// The tools' calls.log lines from index `from` on whose tool is `tool`,
// as {status, "tool args..."}.
struct tool_call {
  int status;
  std::string line;
};
std::vector<tool_call> tool_calls(const simtest::test_phone& phone, const std::string& tool,
                                  std::size_t from = 0);

}  // namespace radio_test
