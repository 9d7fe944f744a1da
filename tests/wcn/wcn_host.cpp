#include "tests/wcn/wcn_host.h"

#include <gtest/gtest.h>

#include <fstream>

namespace wcn_test {

mmi_test::host_result run_phone(const std::vector<std::string>& requests,
                                const phone_setup& setup) {
  mmi_test::phone_run on_phone = setup;
  on_phone.requests = requests;
  mmi_test::host_result run = mmi_test::run_on_phone(on_phone);
  EXPECT_EQ(run.requests.size(), requests.size()) << run.err;
  mmi_test::expect_every_request_completed(run);
  return run;
}

std::string phone_value(const std::string& state_dir, const std::string& key) {
  std::ifstream state(state_dir + "/phone.state");
  for (std::string line; std::getline(state, line);) {
    // With "=" in the compare, key "wcn.tx" does not match a line such as "wcn.txpower=13".
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

}  // namespace wcn_test
