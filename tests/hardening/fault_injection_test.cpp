// Faults made by the shim (MMI_FAULT) where the other test areas do not
// make them: a check of "connect" or a worker's scan capture that cannot be
// started, and system() returning an error, which the module never looks
// at. A command that cannot be started prints "popen <command> error" and
// its caller goes on as if the command had printed nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/hardening/sim_run.h"

namespace {

using hardening::strings;
using mmi_test::host_result;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kCheck24G[] =
    "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c VontarTest_2.4G";

// "on" runs no popen, so the Nth popen of the run is the Nth check.
struct connect_case {
  const char* name;
  const char* assoc_after;
  int failing_check;
  std::size_t checks;
  const char* reply;
  int verdict;
};
void PrintTo(const connect_case& c, std::ostream* out) { *out << c.name; }

// clang-format off
const connect_case kConnectCases[] = {
  // The first check would have shown the access point; failed, it counts as
  // a check that did not, and the second one finds it.
  {"FirstCheckLost",      "assoc.after=1",     1, 2, "WIFI connect softap success!\n",  0},
  // Never associated: a lost check is one of the five, not a sixth.
  {"ThirdOfFiveLost",     "assoc.after=never", 3, 5, "WIFI connect softap failed!\n",  -1},
};
// clang-format on

class FaultConnectCheck : public ::testing::TestWithParam<connect_case> {};

TEST_P(FaultConnectCheck, CannotStartCountsAsAFailedCheck) {
  const connect_case& c = GetParam();
  host_result run = hardening::run({"entry",
                                    {c.assoc_after},
                                    {"on", "connect 2.4G"},
                                    {{"MMI_FAULT", "popen=" + std::to_string(c.failing_check)}}});
  ASSERT_EQ(run.requests.size(), 2U);
  const mmi_test::request_record& connect = run.requests[1];
  ASSERT_TRUE(connect.completed);
  EXPECT_THAT(mmi_test::replies_of(connect), ElementsAre(c.reply));
  EXPECT_EQ(connect.verdict, c.verdict);
  EXPECT_EQ(hardening::commands_starting(run, "iwconfig wlan0 | ").size(), c.checks);
  EXPECT_THAT(run.err, HasSubstr(std::string("popen ") + kCheck24G + " error\n"));
}

INSTANTIATE_TEST_SUITE_P(, FaultConnectCheck, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Broadcom and Atheros on workers capture their scan on the worker's
// thread; lost, g_result stays empty and "state" tells the radio is on but
// found nothing.
struct scan_case {
  const char* name;
  const char* dispatch;
  const char* scan;
};
void PrintTo(const scan_case& c, std::ostream* out) { *out << c.name; }

class FaultWorkerScan : public ::testing::TestWithParam<scan_case> {};

TEST_P(FaultWorkerScan, CannotStartLeavesStateWithNoScan) {
  const scan_case& c = GetParam();
  host_result run = hardening::run({c.dispatch,
                                    {std::string("chip=") + c.dispatch},
                                    {"on", "nst on", "nst on", "state"},
                                    {{"MMI_FAULT", "popen=1"}}});
  ASSERT_EQ(run.requests.size(), 4U);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(mmi_test::replies_of(run.requests[3]), ElementsAre("WIFI test failed!\n"));
  EXPECT_THAT(run.err, HasSubstr(std::string("popen ") + c.scan + " error\n"));
  std::vector<mmi_test::trace_entry> popens;
  for (const mmi_test::trace_entry& entry : run.trace)
    if (entry.call == "popen") popens.push_back(entry);
  ASSERT_EQ(popens.size(), 1U);
  EXPECT_EQ(popens[0].thread, "worker");
  EXPECT_EQ(popens[0].text, c.scan);
}

INSTANTIATE_TEST_SUITE_P(, FaultWorkerScan,
                         ::testing::Values(scan_case{"Broadcom", "bcm", "wl scanresults"},
                                           scan_case{"Atheros", "ath", "iw wlan0 scan"}),
                         [](const auto& info) { return std::string(info.param.name); });

// system() returning -1 changes nothing the module does: the same replies,
// verdicts and command lines as the same run without the fault.
struct system_case {
  const char* name;
  const char* dispatch;
  strings knobs;
  strings requests;
  int failing_call;
};
void PrintTo(const system_case& c, std::ostream* out) { *out << c.name; }

// clang-format off
const system_case kSystemCases[] = {
  {"TestModeLoad",     "entry", {},           {"testmode on", "tx 11n 36 ht20"}, 1},  // the worker's insmod
  {"TestSwitchOn",     "entry", {},           {"testmode on", "tx 11n 36 ht20"}, 2},  // iwpriv wlan0 ftm 1
  {"TransmitCommand",  "entry", {},           {"testmode on", "tx 11n 36 ht20"}, 5},  // within the row
  {"BroadcomTransmit", "bcm",   {"chip=bcm"}, {"tx 11b 1"},                      3},
  {"AtherosTestLoad",  "ath",   {"chip=ath"}, {"testmode on", "tx 11b 1"},       2},
};
// clang-format on

class FaultSystemError : public ::testing::TestWithParam<system_case> {};

strings command_texts(const host_result& run) {
  strings out;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    out.push_back(entry.call + " " + entry.text);
  return out;
}

TEST_P(FaultSystemError, ChangesNothing) {
  const system_case& c = GetParam();
  host_result clean = hardening::run({c.dispatch, c.knobs, c.requests, {}});
  host_result faulty =
      hardening::run({c.dispatch,
                      c.knobs,
                      c.requests,
                      {{"MMI_FAULT", "system=" + std::to_string(c.failing_call)}}});
  EXPECT_EQ(faulty.exit_status, clean.exit_status);
  ASSERT_EQ(faulty.requests.size(), clean.requests.size());
  for (std::size_t i = 0; i < clean.requests.size(); ++i) {
    EXPECT_EQ(mmi_test::replies_of(faulty.requests[i]), mmi_test::replies_of(clean.requests[i]))
        << c.requests[i];
    EXPECT_EQ(faulty.requests[i].verdict, clean.requests[i].verdict) << c.requests[i];
  }
  EXPECT_EQ(command_texts(faulty), command_texts(clean));
  EXPECT_GE(command_texts(clean).size(), static_cast<std::size_t>(c.failing_call));
}

INSTANTIATE_TEST_SUITE_P(, FaultSystemError, ::testing::ValuesIn(kSystemCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
