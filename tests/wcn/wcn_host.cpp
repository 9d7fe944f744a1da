#include "tests/wcn/wcn_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/phone_run.h"

namespace wcn_test {

mmi_test::host_result run_phone(const std::vector<std::string>& requests,
                                const phone_setup& setup) {
  mmi_test::phone_run on_phone;
  on_phone.requests = requests;
  on_phone.knobs = setup.knobs;
  on_phone.config = setup.config;
  on_phone.state_dir = setup.state_dir;
  on_phone.options = setup.options;
  on_phone.env = setup.env;
  mmi_test::host_result run = mmi_test::run_on_phone(on_phone);
  EXPECT_EQ(run.requests.size(), requests.size()) << run.err;
  for (const mmi_test::request_record& request : run.requests)
    EXPECT_TRUE(request.completed) << run.err;
  return run;
}

std::vector<mmi_test::trace_entry> calls_of(const mmi_test::host_result& run,
                                            const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.ms >= request.begin_ms && (!request.completed || entry.ms < request.end_ms))
      found.push_back(entry);
  return found;
}

std::vector<std::string> commands_of(const mmi_test::host_result& run,
                                     const mmi_test::request_record& request) {
  return mmi_test::texts_of(calls_of(run, request));
}

std::string phone_value(const std::string& state_dir, const std::string& key) {
  std::ifstream state(state_dir + "/phone.state");
  for (std::string line; std::getline(state, line);) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

}  // namespace wcn_test
