// The WCN dispatcher's normal-mode verbs on the simulated phone: the gate,
// the scan count, joining and leaving the factory access point, the band.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/timings.h"
#include "tests/wcn/wcn_host.h"

namespace {

using mmi_test::command_lines_during;
using mmi_test::host_result;
using mmi_test::replies_of;
using mmi_test::request_record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using wcn_test::phone_setup;
using wcn_test::run_phone;
using strings = std::vector<std::string>;

constexpr char kNotNormalMode[] = "wifi is not in normal mode, please turn on it first!\n";
constexpr char kOpenFailed[] = "WIFI open failed!\n";
constexpr char kScanCommand[] = "iwlist wlan0 scan | grep -c ESSID";
constexpr char kScanSuccess[] = "WIFI test success!\n";
constexpr char kScanFailed[] = "WIFI test failed!\n";
constexpr char kConnectSuccess[] = "WIFI connect softap success!\n";
constexpr char kConnectFailed[] = "WIFI connect softap failed!\n";
constexpr char kDisconnected[] = "WIFI disconnect softap success!\n";
constexpr char kSetbandInvalid[] = "WIFI setband failed with invalid argument!\n";

using mmi_test::kEndPauseMs;

struct gated_case {
  const char* request;
  strings replies;
  int verdict;
};

// With the radio off, the gated verbs answer twice and fail before any
// command (also before looking at their band), and disconnect has nothing
// to leave.
TEST(WcnNormalModeGate, RadioOffRefusesWithoutAnyCommand) {
  // clang-format off
  const std::vector<gated_case> cases = {
    {"state",        {kNotNormalMode, kOpenFailed}, -1},
    {"connect 5G",   {kNotNormalMode, kOpenFailed}, -1},
    {"connect 2.4G", {kNotNormalMode, kOpenFailed}, -1},
    {"connect",      {kNotNormalMode, kOpenFailed}, -1},
    {"setband auto", {kNotNormalMode, kOpenFailed}, -1},
    {"setband",      {kNotNormalMode, kOpenFailed}, -1},
    {"disconnect",   {kDisconnected},                0},
  };
  // clang-format on
  strings requests;
  for (const gated_case& c : cases) requests.push_back(c.request);
  host_result run = run_phone(requests);
  ASSERT_EQ(run.requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(replies_of(run.requests[i]), cases[i].replies);
    EXPECT_EQ(run.requests[i].verdict, cases[i].verdict);
  }
  EXPECT_THAT(mmi_test::commands(run), IsEmpty());
}

// The scan count reply carries the capture as it came: one or two digits
// with the command's line feed, or the first three digits alone. An empty
// capture is a scan that did not work, not a success.
struct state_case {
  const char* name;
  strings knobs;
  mmi_test::env_list env;
  const char* count_reply;
  const char* verdict_reply;
  int verdict;
  const char* diagnostic;  // on standard error, or null
};

void PrintTo(const state_case& c, std::ostream* os) { *os << c.name; }

class WcnState : public ::testing::TestWithParam<state_case> {};

TEST_P(WcnState, RepliesTheCapturedCountAndJudgesItsFirstDigit) {
  const state_case& c = GetParam();
  phone_setup setup;
  setup.knobs = c.knobs;
  setup.env = c.env;
  host_result run = run_phone({"on", "state"}, setup);
  ASSERT_EQ(run.requests.size(), 2U);
  const request_record& state = run.requests[1];
  EXPECT_THAT(replies_of(state), ElementsAre(c.count_reply, c.verdict_reply));
  EXPECT_EQ(state.verdict, c.verdict);
  EXPECT_THAT(command_lines_during(run, state), ElementsAre(kScanCommand));
  if (c.diagnostic != nullptr) {
    EXPECT_THAT(run.err, HasSubstr(c.diagnostic));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Captures, WcnState, ::testing::Values(
  state_case{"NoAccessPoint",      {"aps.count=0"},       {}, "wifi scan ap count: 0\n\n",  kScanFailed,  -1, nullptr},
  state_case{"TwelveAccessPoints", {"aps.count=12"},      {}, "wifi scan ap count: 12\n\n", kScanSuccess,  0, nullptr},
  state_case{"HundredFifty",       {"aps.count=150"},     {}, "wifi scan ap count: 150\n",  kScanSuccess,  0, nullptr},
  state_case{"ScanCannotStart",    {}, {{"MMI_FAULT", "popen=1"}},
                                                              "wifi scan ap count: \n",     kScanFailed,  -1,
             "popen iwlist wlan0 scan | grep -c ESSID error\n"},
  state_case{"GrepMissing",        {"missing.grep=on"},   {}, "wifi scan ap count: \n",     kScanFailed,  -1, nullptr},
  // grep still counts what a missing iwlist printed: nothing, so "0".
  state_case{"IwlistMissing",      {"missing.iwlist=on"}, {}, "wifi scan ap count: 0\n\n",  kScanFailed,  -1, nullptr}),
  [](const ::testing::TestParamInfo<state_case>& info) { return std::string(info.param.name); });
// clang-format on

// Joining: select the access point, let it answer, then up to five checks,
// 100 ms after each that fails. The check is blind to an ESSID that the
// driver echoes before it has associated.
constexpr char kSelect5G[] = "iwconfig wlan0 essid 'VontarTest_5G'";
constexpr char kSelect24G[] = "iwconfig wlan0 essid 'VontarTest_2.4G'";
constexpr char kCheck5G[] =
    "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'";
constexpr char kCheck24G[] =
    "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c VontarTest_2.4G";
constexpr double kSettle5GMs = 1700;
constexpr double kSettle24GMs = 600;
constexpr double kRetryMs = 100;

struct connect_case {
  const char* name;
  const char* request;
  strings knobs;
  const char* select;
  const char* check;
  double settle_ms;
  std::size_t checks;
  bool joined;
};

void PrintTo(const connect_case& c, std::ostream* os) {
  *os << c.request;
  for (const std::string& knob : c.knobs) *os << ", " << knob;
}

class WcnConnect : public ::testing::TestWithParam<connect_case> {};

TEST_P(WcnConnect, ChecksUntilAssociatedWithItsPauses) {
  const connect_case& c = GetParam();
  phone_setup setup;
  setup.knobs = c.knobs;
  host_result run = run_phone({"on", c.request}, setup);
  ASSERT_EQ(run.requests.size(), 2U);
  const request_record& connect = run.requests[1];
  EXPECT_THAT(replies_of(connect), ElementsAre(c.joined ? kConnectSuccess : kConnectFailed));
  EXPECT_EQ(connect.verdict, c.joined ? 0 : -1);

  strings expected(1, c.select);
  expected.insert(expected.end(), c.checks, c.check);
  EXPECT_EQ(command_lines_during(run, connect), expected);

  auto calls = mmi_test::commands_during(run, connect);
  ASSERT_EQ(calls.size(), c.checks + 1);
  // Pauses from the end of the command before: a tool's own time is no pause.
  for (const auto& call : calls) ASSERT_TRUE(call.ended) << call.text;
  EXPECT_EQ(calls[0].ms, connect.begin_ms) << "the selection comes first, at once";
  EXPECT_EQ(calls[1].ms - calls[0].end_ms, c.settle_ms);
  for (std::size_t i = 2; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].ms - calls[i - 1].end_ms, kRetryMs) << "before check " << i;
  // A check that finds the access point ends the wait at once; the fifth
  // that does not is followed by its pause all the same.
  ASSERT_EQ(connect.replies.size(), 1U);
  EXPECT_EQ(connect.replies[0].ms - calls.back().end_ms, c.joined ? 0 : kRetryMs);
  EXPECT_EQ(connect.end_ms - connect.replies[0].ms, kEndPauseMs);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bands, WcnConnect, ::testing::Values(
  connect_case{"FiveAtFirstCheck",     "connect 5G",   {"assoc.after=1"},     kSelect5G,  kCheck5G,  kSettle5GMs,  1, true},
  connect_case{"FiveAtThirdCheck",     "connect 5G",   {"assoc.after=3"},     kSelect5G,  kCheck5G,  kSettle5GMs,  3, true},
  connect_case{"FiveNever",            "connect 5G",   {"assoc.after=never"}, kSelect5G,  kCheck5G,  kSettle5GMs,  5, false},
  connect_case{"TwoFourAtFirstCheck",  "connect 2.4G", {"assoc.after=1"},     kSelect24G, kCheck24G, kSettle24GMs, 1, true},
  connect_case{"TwoFourAtThirdCheck",  "connect 2.4G", {"assoc.after=3"},     kSelect24G, kCheck24G, kSettle24GMs, 3, true},
  connect_case{"TwoFourNever",         "connect 2.4G", {"assoc.after=never"}, kSelect24G, kCheck24G, kSettle24GMs, 5, false},
  // The driver echoes the ESSID that was set: with no access point on the
  // air that must still fail, and with one it must wait for the association.
  connect_case{"FiveEchoNoAccessPoint",   "connect 5G",   {"essid.echo=on", "aps=Workshop,Canteen"}, kSelect5G,  kCheck5G,  kSettle5GMs,  5, false},
  connect_case{"TwoFourEchoNoAccessPoint", "connect 2.4G", {"essid.echo=on", "aps=Workshop,Canteen"}, kSelect24G, kCheck24G, kSettle24GMs, 5, false},
  connect_case{"FiveEchoAtThirdCheck",    "connect 5G",   {"essid.echo=on", "assoc.after=3"},        kSelect5G,  kCheck5G,  kSettle5GMs,  3, true},
  connect_case{"TwoFourEchoAtFirstCheck", "connect 2.4G", {"essid.echo=on", "assoc.after=1"},        kSelect24G, kCheck24G, kSettle24GMs, 1, true}),
  [](const ::testing::TestParamInfo<connect_case>& info) { return std::string(info.param.name); });
// clang-format on

// A band the verb does not know fails at once: no command and no pause.
TEST(WcnConnectWithoutBand, FailsAtOnceWithNoCommandOrPause) {
  const strings bands = {"connect", "connect 5g", "connect 2.4g"};
  strings requests = {"on"};
  requests.insert(requests.end(), bands.begin(), bands.end());
  host_result run = run_phone(requests);
  ASSERT_EQ(run.requests.size(), requests.size());
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const request_record& connect = run.requests[i];
    SCOPED_TRACE(requests[i]);
    EXPECT_THAT(replies_of(connect), ElementsAre(kConnectFailed));
    EXPECT_EQ(connect.verdict, -1);
    EXPECT_THAT(command_lines_during(run, connect), IsEmpty());
    ASSERT_EQ(connect.replies.size(), 1U);
    EXPECT_EQ(connect.replies[0].ms, connect.begin_ms);
    EXPECT_EQ(connect.end_ms - connect.begin_ms, kEndPauseMs);
  }
}

struct normal_case {
  const char* request;
  strings commands;
  strings replies;
  int verdict;
};

// With the radio on: the band rows, a band that is not one, and leaving the
// access point.
TEST(WcnNormalMode, SetbandAndDisconnectWithRadioOn) {
  // clang-format off
  const std::vector<normal_case> cases = {
    {"setband auto", {"iwpriv wlan0 SETBAND 0"}, {"WIFI setband auto success!\n"},  0},
    {"setband 5G",   {"iwpriv wlan0 SETBAND 1"}, {"WIFI setband 5G success!\n"},    0},
    {"setband 2.4G", {"iwpriv wlan0 SETBAND 2"}, {"WIFI setband 2.4G success!\n"},  0},
    {"setband",      {},                         {kSetbandInvalid},                -1},
    {"setband 5g",   {},                         {kSetbandInvalid},                -1},
    {"setband both", {},                         {kSetbandInvalid},                -1},
    {"disconnect",   {"iwconfig wlan0 essid off"}, {kDisconnected},                0},
  };
  // clang-format on
  strings requests = {"on"};
  for (const normal_case& c : cases) requests.push_back(c.request);
  host_result run = run_phone(requests);
  ASSERT_EQ(run.requests.size(), requests.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const request_record& request = run.requests[i + 1];
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(command_lines_during(run, request), cases[i].commands);
    EXPECT_EQ(replies_of(request), cases[i].replies);
    EXPECT_EQ(request.verdict, cases[i].verdict);
  }
}

}  // namespace
