// The first script the README shows a new user: the README holds the file
// as it is, it passes on the simulated phone, and it does what it is there
// to show: a measurement stops a bad radio and the teardown still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"

namespace {

using ::testing::HasSubstr;

const std::string kScript = std::string(SOURCE_DIR) + "/tools/examples/first-script.txt";

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(FirstScript, TheReadmeShowsTheFileAsItIs) {
  std::string script = read_file(kScript);
  ASSERT_FALSE(script.empty()) << kScript;
  EXPECT_THAT(read_file(std::string(SOURCE_DIR) + "/README.md"),
              HasSubstr("```\n" + script + "```\n"));
}

TEST(FirstScript, PassesOnTheSimulatedPhone) {
  mmi_test::host_result run = mmi_test::run_host({{"--sim", "--strict", "-f", kScript}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.requests.size(), 4U);
  EXPECT_THAT(run.err, HasSubstr("4 requests: 4 passed, 0 failed, 0 not run; 3 measurements, 0 "
                                 "out of limits;"));
}

// A receiver that hears 3 frames of 10,000: the report's words still match,
// its counts do not; --fail-fast stops there, and the teardown unloads the
// driver all the same.
TEST(FirstScript, ABadRadioFailsOnItsCountsAndTheTeardownStillRuns) {
  mmi_test::host_result run =
      mmi_test::run_host({{"--sim", "--fail-fast", "--sim-knob", "rx.good=3", "--sim-knob",
                           "rx.errors=9997", "-f", kScript}});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("measurement rx_good: 3 packets is below its limit >= 400"));
  EXPECT_THAT(run.err, HasSubstr("measurement per: 0.9997 is above its limit <= 0.08"));
  ASSERT_EQ(run.requests.size(), 4U) << run.err;
  const mmi_test::request_record& teardown = run.requests.back();
  EXPECT_EQ(teardown.words, (std::vector<std::string>{"testmode", "off"}));
  EXPECT_EQ(mmi_test::replies_text(teardown), "wifi testmode off success!\n");
  std::vector<std::string> lines = mmi_test::command_lines_during(run, teardown);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("rmmod"))) << run.err;
}

}  // namespace
