#include "tests/wcn/wcn_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace wcn_test {

mmi_test::host_result run_phone(const std::vector<std::string>& requests, const phone_setup& setup) {
  std::vector<std::string> args;
  if (setup.state_dir.empty()) {
    args.push_back("--sim");
  } else {
    args.push_back("--sim-state");
    args.push_back(setup.state_dir);
  }
  for (const std::string& knob : setup.knobs) {
    args.push_back("--sim-knob");
    args.push_back(knob);
  }
  for (const std::string& value : setup.config) {
    args.push_back("--config");
    args.push_back(value);
  }
  args.insert(args.end(), setup.options.begin(), setup.options.end());
  args.insert(args.end(), requests.begin(), requests.end());
  mmi_test::host_result run = mmi_test::run_host({args, {}, setup.env});
  EXPECT_EQ(run.requests.size(), requests.size()) << run.err;
  for (const mmi_test::request_record& request : run.requests)
    EXPECT_TRUE(request.completed) << run.err;
  return run;
}

std::vector<std::string> replies_of(const mmi_test::request_record& request) {
  std::vector<std::string> texts;
  for (const mmi_test::reply& reply : request.replies) texts.push_back(reply.text);
  return texts;
}

std::vector<std::string> commands_of(const mmi_test::host_result& run, const mmi_test::request_record& request) {
  std::vector<std::string> texts;
  for (const mmi_test::trace_entry& entry : mmi_test::commands_during(run, request)) texts.push_back(entry.text);
  return texts;
}

std::string make_state_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mmi-wcn-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  return pattern;
}

std::string phone_value(const std::string& state_dir, const std::string& key) {
  std::ifstream state(state_dir + "/phone.state");
  for (std::string line; std::getline(state, line);) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

}  // namespace wcn_test
