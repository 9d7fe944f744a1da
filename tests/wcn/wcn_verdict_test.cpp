// The WCN dispatcher's verdicts as a requester sees them: for each request
// and radio state, the request's last reply and mmi-host's exit status. The
// verdict is -1 exactly when a verb ends through its failure exit; a mode
// switch that reports failure still passes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/wcn/wcn_host.h"

namespace {

using strings = std::vector<std::string>;

// Rows for state and setband expect this text both with the radio off and in test mode, so the
// reply alone does not tell those two states apart.
constexpr char kOpenFailed[] = "WIFI open failed!\n";
// Expected of tx and rx while the radio is off, and of tx in normal mode.
constexpr char kNotTestMode[] = "wifi is not in testmode, please turn on it first!\n";

// One row of the table below. For example, NormalStateNone sets aps.count=0, runs "on", which must
// pass, then "state", whose last reply must be "WIFI test failed!" with its newline, and expects
// exit status 1.
struct verdict_case {
  const char* name;
  strings knobs;
  strings requests;        // all but the last set the radio state and pass
  const char* last_reply;  // of the last request; null: it sends none
  int exit_status;         // 1: the last request failed
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// verdict_case; without it a failing row would be shown as raw bytes. NormalState prints as "on,
// state".
void PrintTo(const verdict_case& c, std::ostream* os) {
  // The loop variable must remain a reference: the comma is left out where its address equals the
  // first element's, so a repeated request text still gets one. An empty list never reaches
  // front().
  for (const std::string& request : c.requests)
    *os << (&request == &c.requests.front() ? "" : ", ") << request;
}

// Holds no state of its own; each row builds its phone setup in the test body. The row's name
// becomes part of the test's name, so it must be unique and free of blanks and punctuation.
class WcnVerdict : public ::testing::TestWithParam<verdict_case> {};

TEST_P(WcnVerdict, LastReplyAndExitStatus) {
  const verdict_case& c = GetParam();
  wcn_test::phone_setup setup;
  setup.knobs = c.knobs;
  mmi_test::host_result run = wcn_test::run_phone(c.requests, setup);
  // An ASSERT ends the test here, before run.requests[i] or back() could read a record that was
  // not produced.
  ASSERT_EQ(run.requests.size(), c.requests.size());
  // Adding 1 to i avoids size() - 1, whose unsigned subtraction would wrap for an empty list. A
  // one-request row skips the loop; a two-request row checks index 0 only.
  for (std::size_t i = 0; i + 1 < c.requests.size(); ++i)
    ASSERT_EQ(run.requests[i].verdict, 0) << c.requests[i] << " sets up the state and must pass";
  const mmi_test::request_record& last = run.requests.back();
  // Null is split off first, since a std::string cannot be compared with a null pointer. It
  // demands no reply at all: even an empty one fails.
  if (c.last_reply == nullptr) {
    EXPECT_TRUE(last.replies.empty()) << mmi_test::replies_text(last);
  } else {
    ASSERT_FALSE(last.replies.empty());
    // Only the final reply is compared, newline included; earlier replies to the same request go
    // unchecked.
    EXPECT_EQ(last.replies.back().text, c.last_reply);
  }
  // Exit status 0 expects verdict 0, and 1 expects -1. EXPECT rather than ASSERT lets the exit
  // status be checked even when the verdict differs.
  EXPECT_EQ(last.verdict, c.exit_status == 0 ? 0 : -1);
  EXPECT_EQ(run.exit_status, c.exit_status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, WcnVerdict, ::testing::Values(
  // Radio off.
  verdict_case{"OffState",           {}, {"state"},                          kOpenFailed,                                   1},
  verdict_case{"OffConnect",         {}, {"connect 5G"},                     kOpenFailed,                                   1},
  verdict_case{"OffSetband",         {}, {"setband 5G"},                     kOpenFailed,                                   1},
  verdict_case{"OffDisconnect",      {}, {"disconnect"},                     "WIFI disconnect softap success!\n",           0},
  verdict_case{"OffTx",              {}, {"tx 11b 1"},                       kNotTestMode,                                  1},
  verdict_case{"OffRx",              {}, {"rx 1 report"},                    kNotTestMode,                                  1},
  verdict_case{"OffNst",             {}, {"nst on"},                         "entry single carrier wave testmode!\n",       0},
  verdict_case{"OffOff",             {}, {"off"},                            "WIFI off success!\n",                         0},
  verdict_case{"OffUpperCaseVerb",   {}, {"ON"},                             nullptr,                                       0},
  verdict_case{"OffTestmodeNoArg",   {}, {"testmode"},                       nullptr,                                       0},
  verdict_case{"OffTestmodeFoo",     {}, {"testmode foo"},                   nullptr,                                       0},
  // Normal mode.
  verdict_case{"OnSwitchFails",      {"delay.insmod=4500"}, {"on"},          "WIFI on failed!\n",                           0},
  verdict_case{"NormalStateNone",    {"aps.count=0"}, {"on", "state"},       "WIFI test failed!\n",                         1},
  verdict_case{"NormalState",        {}, {"on", "state"},                    "WIFI test success!\n",                        0},
  verdict_case{"NormalConnectNever", {"assoc.after=never"}, {"on", "connect 2.4G"}, "WIFI connect softap failed!\n",        1},
  verdict_case{"NormalConnect",      {}, {"on", "connect 2.4G"},             "WIFI connect softap success!\n",              0},
  verdict_case{"NormalConnectNoBand", {}, {"on", "connect"},                 "WIFI connect softap failed!\n",               1},
  verdict_case{"NormalSetband",      {}, {"on", "setband 2.4G"},             "WIFI setband 2.4G success!\n",                0},
  verdict_case{"NormalSetbandFoo",   {}, {"on", "setband foo"},              "WIFI setband failed with invalid argument!\n", 1},
  verdict_case{"NormalDisconnect",   {}, {"on", "disconnect"},               "WIFI disconnect softap success!\n",           0},
  verdict_case{"NormalTx",           {}, {"on", "tx 11n 36 ht20"},           kNotTestMode,                                  1},
  verdict_case{"NormalTestmodeOn",   {}, {"on", "testmode on"},              "wifi testmode on success!\n",                 0},
  // Test mode.
  verdict_case{"TestState",          {}, {"testmode on", "state"},           kOpenFailed,                                   1},
  verdict_case{"TestSetband",        {}, {"testmode on", "setband auto"},    kOpenFailed,                                   1},
  verdict_case{"TestTx",             {}, {"testmode on", "tx 11b 1"},        "wifi tx test 11b 1 success!\n",               0},
  verdict_case{"TestTxNoRow",        {}, {"testmode on", "tx 11a 36"},       nullptr,                                       0},
  verdict_case{"TestRxOn",           {}, {"testmode on", "rx 100 on"},       "wifi rx 100 on success!\n",                   0},
  verdict_case{"TestRxReport",       {}, {"testmode on", "rx 1 report"},     "wifi rx 1 report success!\n",                 0},
  verdict_case{"TestDisconnect",     {}, {"testmode on", "disconnect"},      "WIFI disconnect softap success!\n",           0},
  verdict_case{"TestTestmodeOff",    {}, {"testmode on", "testmode off"},    "wifi testmode off success!\n",                0}),
  [](const ::testing::TestParamInfo<verdict_case>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
