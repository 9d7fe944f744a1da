/*
 * Starts the host program on a simulated phone and filters what the run left into short lists for
 * tests to compare. Trace entries are picked by their start time against a request's begin and
 * end. Module state and tool calls are read from the phone as they stand when asked, so those
 * helpers belong after the run has returned.
 */
#include "tests/radio/radio_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/phone_run.h"

namespace radio_test {

mmi_test::host_result run_on(const simtest::test_phone& phone, const std::vector<std::string>& args,
                             const mmi_test::env_list& env) {
  mmi_test::phone_run on_phone;
  on_phone.state_dir = phone.dir();
  on_phone.options = args;
  on_phone.env = env;
  return mmi_test::run_on_phone(on_phone);
}

mmi_test::host_result run_all(const simtest::test_phone& phone,
                              const std::vector<std::string>& args, const mmi_test::env_list& env) {
  mmi_test::host_result run = run_on(phone, args, env);
  mmi_test::expect_every_request_completed(run);
  return run;
}

std::vector<mmi_test::trace_entry> worker_commands_from(const mmi_test::host_result& run,
                                                        const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run)) {
    // An entry at the very instant of the begin counts. Workers are not told apart: one started by
    // an earlier request and still running is included.
    if (entry.thread == "worker" && entry.ms >= request.begin_ms) found.push_back(entry);
  }
  return found;
}

std::vector<mmi_test::trace_entry> calls_during(const mmi_test::host_result& run,
                                                const mmi_test::request_record& request,
                                                const std::string& call) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : run.trace) {
    // Only the start of a call is compared, so it may end after the request. Without completion,
    // end_ms is not used and entries count to the end of the trace.
    if (entry.call == call && entry.ms >= request.begin_ms &&
        (!request.completed || entry.ms <= request.end_ms)) {
      found.push_back(entry);
    }
  }
  return found;
}

std::map<std::string, std::string> loaded_modules(const simtest::test_phone& phone) {
  const sim::key_values state = phone.state();
  std::map<std::string, std::string> modules;
  for (const std::string& key : state.keys_with_prefix("mod.")) {
    const std::string suffix = ".file";
    // The length is tested first because the subtraction is unsigned and would wrap for a shorter
    // key.
    if (key.size() <= suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // 4 is the length of "mod.": for "mod.wlan.file", 13 - 4 - 5 leaves the 4 characters of
    // "wlan".
    std::string name = key.substr(4, key.size() - 4 - suffix.size());
    std::string params = state.get("mod." + name + ".params");
    modules[name] = state.get(key) + (params.empty() ? "" : " " + params);
  }
  return modules;
}

std::vector<tool_call> tool_calls(const simtest::test_phone& phone, const std::string& tool,
                                  std::size_t from) {
  std::vector<tool_call> found;
  std::vector<std::string> lines = phone.calls();
  for (std::size_t i = from; i < lines.size(); ++i) {
    // "MS STATUS TOOL ARGS..."
    std::istringstream fields(lines[i]);
    std::string ms;
    std::string status;
    std::string name;
    fields >> ms >> status >> name;
    if (name != tool) continue;
    // The search starts at the blank after the status, so the first two fields cannot match: in
    // "12 0 rmmod wlan" it starts at 4 and finds the name at 5.
    std::size_t at = lines[i].find(name, ms.size() + 1 + status.size());
    found.push_back(
        {static_cast<int>(std::strtol(status.c_str(), nullptr, 10)), lines[i].substr(at)});
  }
  return found;
}

}  // namespace radio_test
