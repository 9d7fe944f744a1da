// Switching a WCN phone between off, normal mode and test mode from end to
// end: each row runs one sequence of mode requests in one host process and
// then reads the simulated phone's driver state, so every step of a
// sequence has a row of its own that ends there.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/radio/radio_run.h"

namespace {

using mmi_test::host_result;
using strings = std::vector<std::string>;

const std::string kOn = "WIFI on success!\n";
const std::string kOff = "WIFI off success!\n";
const std::string kTestOn = "wifi testmode on success!\n";
const std::string kTestOff = "wifi testmode off success!\n";
const std::string kTeardown = "wifi turn off in test mode sucess!\n";

struct step {
  std::string request;
  strings replies;
};

struct sequence_case {
  const char* name;
  const char* dispatch;  // null: the module's entry (the pronto driver)
  std::vector<step> steps;
  std::map<std::string, std::string> modules;  // afterwards: name -> "FILE [PARAMS]"
  bool wlan0_up;
};

const std::map<std::string, std::string> kProntoNormal = {{"wlan", "system/lib/modules/wlan.ko"}};
const std::map<std::string, std::string> kProntoTest = {
    {"wlan", "system/lib/modules/wlan.ko con_mode=5"}};
const std::map<std::string, std::string> kPrimaNormal = {
    {"cfg80211", "system/lib/modules/prima/cfg80211.ko"},
    {"wlan", "system/lib/modules/prima/prima_wlan.ko"}};
const std::map<std::string, std::string> kPrimaTest = {
    {"cfg80211", "system/lib/modules/prima/cfg80211.ko"},
    {"wlan", "system/lib/modules/prima/prima_wlan.ko con_mode=5"}};
const std::map<std::string, std::string> kNothing = {};

// clang-format off
const std::vector<sequence_case> kSequences = {
  {"On", nullptr, {{"on", {kOn}}}, kProntoNormal, true},
  {"OnTestMode", nullptr, {{"on", {kOn}}, {"testmode on", {kTeardown, kTestOn}}}, kProntoTest, false},
  {"OnTestModeOff", nullptr, {{"on", {kOn}}, {"testmode on", {kTeardown, kTestOn}}, {"off", {kOff}}}, kNothing, false},
  {"TestMode", nullptr, {{"testmode on", {kTestOn}}}, kProntoTest, false},
  {"TestModeOn", nullptr, {{"testmode on", {kTestOn}}, {"on", {kTeardown, kOn}}}, kProntoNormal, true},
  {"TestModeTestModeOff", nullptr, {{"testmode on", {kTestOn}}, {"testmode off", {kTestOff}}}, kNothing, false},
  // The prima driver changes mode only through an unload.
  {"PrimaOn", "prima", {{"on", {kOn}}}, kPrimaNormal, true},
  {"PrimaOnOff", "prima", {{"on", {kOn}}, {"off", {kOff}}}, kNothing, false},
  {"PrimaOnOffTestMode", "prima", {{"on", {kOn}}, {"off", {kOff}}, {"testmode on", {kTestOn}}}, kPrimaTest, false},
  {"PrimaOnOffTestModeOff", "prima",
   {{"on", {kOn}}, {"off", {kOff}}, {"testmode on", {kTestOn}}, {"testmode off", {kTestOff}}}, kNothing, false},
  // Without the unload the test-mode load finds the driver there and is
  // refused; the switch still reports success from its flag.
  {"PrimaOnTestModeKeepsTheNormalDriver", "prima", {{"on", {kOn}}, {"testmode on", {kTestOn}}}, kPrimaNormal, true},
};
// clang-format on

void PrintTo(const sequence_case& c, std::ostream* os) { *os << c.name; }
class RadioModeSwitching : public ::testing::TestWithParam<sequence_case> {};

TEST_P(RadioModeSwitching, RepliesAndLeavesTheDriverInTheMode) {
  const sequence_case& c = GetParam();
  simtest::test_phone phone;
  strings args;
  if (c.dispatch != nullptr) args = {"--dispatch", c.dispatch};
  for (const step& each : c.steps) args.push_back(each.request);
  host_result run = radio_test::run_all(phone, args);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.requests.size(), c.steps.size()) << run.err;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    EXPECT_EQ(radio_test::replies_of(run.requests[i]), c.steps[i].replies) << c.steps[i].request;
    EXPECT_EQ(run.requests[i].verdict, 0) << c.steps[i].request;
  }
  EXPECT_EQ(radio_test::loaded_modules(phone), c.modules) << phone.show();
  EXPECT_EQ(phone.get("if.up") == "1", c.wlan0_up) << phone.show();
}

INSTANTIATE_TEST_SUITE_P(, RadioModeSwitching, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// "testmode" acts only on "on" and "off", matched exactly.
TEST(RadioModeVerbs, TestmodeWithoutOnOrOffDoesNothing) {
  simtest::test_phone phone;
  host_result run = radio_test::run_all(phone, {"testmode", "testmode ON", "testmode foo"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.trace.empty()) << run.err;
}

}  // namespace
