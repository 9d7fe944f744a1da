// The WCN RF tests on the simulated phone: the test-mode gate and the test
// switch, the single carrier, every transmit row with the configured power
// commands, and the receive rows with their relayed report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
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

constexpr char kNotTestMode[] = "wifi is not in testmode, please turn on it first!\n";
// Expected only with the first tx or rx of a test-mode period, matched or not; a later RF request
// of the same period must not show it.
constexpr char kTestSwitchOn[] = "iwpriv wlan0 ftm 1";
// Opens each transmit row and is all that "tx off" runs. The rows that transmit end with kTx1, so
// channel, power and rate are set between the two.
constexpr char kTx0[] = "iwpriv wlan0 tx 0";
constexpr char kTx1[] = "iwpriv wlan0 tx 1";
constexpr char kChain2[] = "iwpriv wlan0 ena_chain 2";
// Mode 2 is expected when the band's own key is exactly CLPC. Mode 1 is expected when the key is
// unset, and also for "clpc" and "CLPC " with a trailing blank.
constexpr char kMode1[] = "iwpriv wlan0 pwr_cntl_mode 1";
constexpr char kMode2[] = "iwpriv wlan0 pwr_cntl_mode 2";
constexpr char kRxCount[] = "iwpriv wlan0 get_rxpktcnt";

using mmi_test::kEndPauseMs;

// Works for any case struct with a name field. googletest wants these names unique and made of
// letters, digits and underscores, so the request text with its blanks could not serve as one.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// tx and rx refuse before looking at their arguments, and leave the
// driver's test switch alone, with the radio off and in normal mode.
class WcnTestModeGate : public ::testing::TestWithParam<const char*> {};

TEST_P(WcnTestModeGate, RefusesOnceWithoutAnyCommand) {
  const strings rf = {"tx 11b 1", "tx off", "tx foo", "rx 1 on", "rx 1 report", "rx"};
  strings requests;
  if (*GetParam() != '\0') requests.push_back(GetParam());
  std::size_t first = requests.size();
  requests.insert(requests.end(), rf.begin(), rf.end());
  host_result run = run_phone(requests);
  ASSERT_EQ(run.requests.size(), requests.size());
  for (std::size_t i = first; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    EXPECT_THAT(replies_of(run.requests[i]), ElementsAre(kNotTestMode));
    EXPECT_EQ(run.requests[i].verdict, -1);
    EXPECT_THAT(command_lines_during(run, run.requests[i]), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(RadioStates, WcnTestModeGate, ::testing::Values("", "on"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // A test name may not be empty, so the parameter without characters
                           // needs a name spelled out here.
                           return std::string(*info.param == '\0' ? "RadioOff" : "NormalMode");
                         });

// "nst on" needs no mode: its reply, then the tool, then a second for the
// tool to take effect. Any other argument does nothing. The tool takes
// kToolMs, so that a reply after it would come later than its start.
class WcnSingleCarrier : public ::testing::TestWithParam<const char*> {};

TEST_P(WcnSingleCarrier, RunsInAnyRadioStateAndOffDoesNothing) {
  constexpr int kToolMs = 7;
  strings requests;
  if (*GetParam() != '\0') requests.push_back(GetParam());
  std::size_t first = requests.size();
  requests.insert(requests.end(), {"nst on", "nst off", "nst"});
  phone_setup setup;
  setup.knobs = {"delay.athtestcmd=" + std::to_string(kToolMs)};
  host_result run = run_phone(requests, setup);
  ASSERT_EQ(run.requests.size(), requests.size());

  const request_record& on = run.requests[first];
  EXPECT_THAT(replies_of(on), ElementsAre("entry single carrier wave testmode!\n"));
  EXPECT_EQ(on.verdict, 0);
  auto calls = mmi_test::commands_during(run, on);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].text, "athtestcmd -i wlan0 --tx sine");
  ASSERT_TRUE(calls[0].ended);
  EXPECT_EQ(calls[0].end_ms - calls[0].ms, kToolMs);
  ASSERT_EQ(on.replies.size(), 1U);
  EXPECT_EQ(on.replies[0].ms, on.begin_ms) << "the reply goes out before the tool runs";
  EXPECT_EQ(calls[0].ms, on.begin_ms);
  // 1 s for the tool, then the request's own 500 ms.
  EXPECT_EQ(on.end_ms - calls[0].end_ms, 1000 + kEndPauseMs);

  for (std::size_t i = first + 1; i < requests.size(); ++i) {
    const request_record& other = run.requests[i];
    SCOPED_TRACE(requests[i]);
    EXPECT_THAT(replies_of(other), IsEmpty());
    EXPECT_EQ(other.verdict, 0);
    EXPECT_THAT(command_lines_during(run, other), IsEmpty());
    EXPECT_EQ(other.end_ms - other.begin_ms, kEndPauseMs) << "no single-carrier pause";
  }
}

INSTANTIATE_TEST_SUITE_P(RadioStates, WcnSingleCarrier, ::testing::Values("", "on", "testmode on"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string state = info.param;
                           return state.empty()   ? std::string("RadioOff")
                                  : state == "on" ? std::string("NormalMode")
                                                  : std::string("TestMode");
                         });

// Every transmit row and tx off, first in a test-mode period, so the test
// switch comes right before the row's own commands. Step 5 is the band's
// configured power control, step 6 of the 11g rows the configured power.
struct tx_case {
  const char* name;
  // KEY=VALUE items that reach the host verbatim, so a trailing blank or a leading zero is part of
  // the value under test. An empty list leaves the defaults in force.
  strings config;
  const char* request;
  strings commands;  // after the test switch
  // The only reply. It names the row that matched, not the words that were sent: "tx 11n 1 ht40"
  // is answered as "11n 1", without the bandwidth.
  const char* reply;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// tx_case. A failed case then reads like "tx 11g 7, wifi_11g_power=12" instead of a dump of bytes.
void PrintTo(const tx_case& c, std::ostream* os) {
  *os << c.request;
  for (const std::string& value : c.config) *os << ", " << value;
}

class WcnTransmit : public ::testing::TestWithParam<tx_case> {};

TEST_P(WcnTransmit, RunsTheRowsCommandsThenReplies) {
  const tx_case& c = GetParam();
  phone_setup setup;
  setup.config = c.config;
  host_result run = run_phone({"testmode on", c.request}, setup);
  ASSERT_EQ(run.requests.size(), 2U);
  const request_record& tx = run.requests[1];
  strings expected = {kTestSwitchOn};
  expected.insert(expected.end(), c.commands.begin(), c.commands.end());
  EXPECT_EQ(command_lines_during(run, tx), expected);
  EXPECT_THAT(replies_of(tx), ElementsAre(c.reply));
  EXPECT_EQ(tx.verdict, 0);
  EXPECT_EQ(run.exit_status, 0);
}

// Without configuration 11b rows use 15, 11g rows 13, 11n rows 12 on channels 1 to 13 and 10 from
// channel 36 up, and 11a 14. An 11g row changes to 12 only when its key is exactly "12"; "12 " and
// "012" leave it at 13.
constexpr char kPower13[] = "iwpriv wlan0 set_txpower 13";
constexpr char kPower12[] = "iwpriv wlan0 set_txpower 12";
constexpr char kRate11b[] = "iwpriv wlan0 set_txrate 11B_SHORT_11_MBPS";
// Shared by the 11g rows and the 11a row, although the rate's name says 11A.
constexpr char kRate54[] = "iwpriv wlan0 set_txrate 11A_54_MBPS";
// The rate of 11n on channels 1, 7 and 13, where a bandwidth word changes nothing.
constexpr char kRate65[] = "iwpriv wlan0 set_txrate MCS_65_MBPS";
// On channels 36, 100 and 157 the bandwidth word picks between this rate and kRateHt40. The two
// rows of a channel differ in nothing else but their reply.
constexpr char kRateHt20[] = "iwpriv wlan0 set_txrate MCS_SG_72_2_MBPS";
constexpr char kRateHt40[] = "iwpriv wlan0 set_txrate MCS_SG_CB_150_MBPS";
constexpr char kPower15[] = "iwpriv wlan0 set_txpower 15";
constexpr char kPower10[] = "iwpriv wlan0 set_txpower 10";
constexpr char kPower14[] = "iwpriv wlan0 set_txpower 14";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, WcnTransmit, ::testing::Values(
  tx_case{"Off",         {}, "tx off",          {kTx0},                                                                         "wifi tx close success!\n"},
  tx_case{"B1",          {}, "tx 11b 1",        {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode1, kPower15, kRate11b,  kTx1}, "wifi tx test 11b 1 success!\n"},
  tx_case{"B7",          {}, "tx 11b 7",        {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower15, kRate11b,  kTx1}, "wifi tx test 11b 7 success!\n"},
  tx_case{"B13",         {}, "tx 11b 13",       {kTx0, "iwpriv wlan0 set_channel 13",  kChain2, kMode1, kPower15, kRate11b,  kTx1}, "wifi tx test 11b 13 success!\n"},
  tx_case{"G1",          {}, "tx 11g 1",        {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 1 success!\n"},
  tx_case{"G7",          {}, "tx 11g 7",        {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 7 success!\n"},
  tx_case{"G13",         {}, "tx 11g 13",       {kTx0, "iwpriv wlan0 set_channel 13",  kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 13 success!\n"},
  tx_case{"N1",          {}, "tx 11n 1",        {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode1, kPower12, kRate65,   kTx1}, "wifi tx test 11n 1 success!\n"},
  tx_case{"N7",          {}, "tx 11n 7",        {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower12, kRate65,   kTx1}, "wifi tx test 11n 7 success!\n"},
  tx_case{"N13",         {}, "tx 11n 13",       {kTx0, "iwpriv wlan0 set_channel 13",  kChain2, kMode1, kPower12, kRate65,   kTx1}, "wifi tx test 11n 13 success!\n"},
  tx_case{"N36Ht20",     {}, "tx 11n 36 ht20",  {kTx0, "iwpriv wlan0 set_channel 36",  kChain2, kMode1, kPower10, kRateHt20, kTx1}, "wifi tx test 11n 36 ht20 success!\n"},
  tx_case{"N36Ht40",     {}, "tx 11n 36 ht40",  {kTx0, "iwpriv wlan0 set_channel 36",  kChain2, kMode1, kPower10, kRateHt40, kTx1}, "wifi tx test 11n 36 ht40 success!\n"},
  tx_case{"N100Ht20",    {}, "tx 11n 100 ht20", {kTx0, "iwpriv wlan0 set_channel 100", kChain2, kMode1, kPower10, kRateHt20, kTx1}, "wifi tx test 11n 100 ht20 success!\n"},
  tx_case{"N100Ht40",    {}, "tx 11n 100 ht40", {kTx0, "iwpriv wlan0 set_channel 100", kChain2, kMode1, kPower10, kRateHt40, kTx1}, "wifi tx test 11n 100 ht40 success!\n"},
  tx_case{"N157Ht20",    {}, "tx 11n 157 ht20", {kTx0, "iwpriv wlan0 set_channel 157", kChain2, kMode1, kPower10, kRateHt20, kTx1}, "wifi tx test 11n 157 ht20 success!\n"},
  tx_case{"N157Ht40",    {}, "tx 11n 157 ht40", {kTx0, "iwpriv wlan0 set_channel 157", kChain2, kMode1, kPower10, kRateHt40, kTx1}, "wifi tx test 11n 157 ht40 success!\n"},
  tx_case{"A153",        {}, "tx 11a 153",      {kTx0, "iwpriv wlan0 set_cb 0", "iwpriv wlan0 set_channel 153", kChain2, kMode1, kPower14, kRate54, kTx1}, "wifi tx test 11a 153 success!\n"},
  // The bandwidth is read only for 11n on the 5 GHz channels.
  tx_case{"N1Ht40",      {}, "tx 11n 1 ht40",   {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode1, kPower12, kRate65,   kTx1}, "wifi tx test 11n 1 success!\n"},
  // Each band's power control follows its own key only.
  tx_case{"Clpc2gN1",    {"wifi_power_type=CLPC"},     "tx 11n 1",       {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode2, kPower12, kRate65,   kTx1}, "wifi tx test 11n 1 success!\n"},
  tx_case{"Clpc2gA153",  {"wifi_power_type=CLPC"},     "tx 11a 153",     {kTx0, "iwpriv wlan0 set_cb 0", "iwpriv wlan0 set_channel 153", kChain2, kMode1, kPower14, kRate54, kTx1}, "wifi tx test 11a 153 success!\n"},
  tx_case{"Clpc5gN36",   {"wifi_power_type_5G=CLPC"},  "tx 11n 36 ht20", {kTx0, "iwpriv wlan0 set_channel 36",  kChain2, kMode2, kPower10, kRateHt20, kTx1}, "wifi tx test 11n 36 ht20 success!\n"},
  tx_case{"Clpc5gB13",   {"wifi_power_type_5G=CLPC"},  "tx 11b 13",      {kTx0, "iwpriv wlan0 set_channel 13",  kChain2, kMode1, kPower15, kRate11b,  kTx1}, "wifi tx test 11b 13 success!\n"},
  tx_case{"ClpcLower",   {"wifi_power_type=clpc"},     "tx 11g 7",       {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 7 success!\n"},
  tx_case{"ClpcBlank",   {"wifi_power_type_5G=CLPC "}, "tx 11a 153",     {kTx0, "iwpriv wlan0 set_cb 0", "iwpriv wlan0 set_channel 153", kChain2, kMode1, kPower14, kRate54, kTx1}, "wifi tx test 11a 153 success!\n"},
  tx_case{"Power12G7",   {"wifi_11g_power=12"},        "tx 11g 7",       {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower12, kRate54,   kTx1}, "wifi tx test 11g 7 success!\n"},
  tx_case{"Power12Blank", {"wifi_11g_power=12 "},      "tx 11g 7",       {kTx0, "iwpriv wlan0 set_channel 7",   kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 7 success!\n"},
  tx_case{"Power012",    {"wifi_11g_power=012"},       "tx 11g 13",      {kTx0, "iwpriv wlan0 set_channel 13",  kChain2, kMode1, kPower13, kRate54,   kTx1}, "wifi tx test 11g 13 success!\n"},
  // The 11g power key changes the 11g rows only.
  tx_case{"Power12B1",   {"wifi_11g_power=12"},        "tx 11b 1",       {kTx0, "iwpriv wlan0 set_channel 1",   kChain2, kMode1, kPower15, kRate11b,  kTx1}, "wifi tx test 11b 1 success!\n"}),
  case_name<tx_case>);
// clang-format on

// Called straight, without the entry, the dispatcher has no configured
// commands yet: steps 5 and 6 run nothing, the fixed ones still run.
TEST(WcnTransmitBeforeAnySelection, UnsetStepsRunNothing) {
  phone_setup setup;
  setup.options = {"--dispatch", "pronto"};
  host_result run = run_phone({"testmode on", "tx 11g 1", "tx 11n 36 ht20"}, setup);
  ASSERT_EQ(run.requests.size(), 3U);
  EXPECT_THAT(
      command_lines_during(run, run.requests[1]),
      ElementsAre(kTestSwitchOn, kTx0, "iwpriv wlan0 set_channel 1", kChain2, kRate54, kTx1));
  EXPECT_THAT(command_lines_during(run, run.requests[2]),
              ElementsAre(kTx0, "iwpriv wlan0 set_channel 36", kChain2, kPower10, kRateHt20, kTx1));
  EXPECT_THAT(replies_of(run.requests[1]), ElementsAre("wifi tx test 11g 1 success!\n"));
  EXPECT_THAT(replies_of(run.requests[2]), ElementsAre("wifi tx test 11n 36 ht20 success!\n"));
}

// Arguments that match no row: the test switch still goes on, as the
// first RF request of the period, and nothing else happens.
struct no_row_case {
  const char* name;
  const char* request;
};

void PrintTo(const no_row_case& c, std::ostream* os) { *os << c.request; }

class WcnNoRow : public ::testing::TestWithParam<no_row_case> {};

TEST_P(WcnNoRow, RunsOnlyTheTestSwitch) {
  host_result run = run_phone({"testmode on", GetParam().request});
  ASSERT_EQ(run.requests.size(), 2U);
  const request_record& request = run.requests[1];
  EXPECT_THAT(command_lines_during(run, request), ElementsAre(kTestSwitchOn));
  EXPECT_THAT(replies_of(request), IsEmpty());
  EXPECT_EQ(request.verdict, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(NearMisses, WcnNoRow, ::testing::Values(
  no_row_case{"TxFoo",           "tx foo"},
  no_row_case{"TxNoMode",        "tx"},
  no_row_case{"TxNoBandwidth",   "tx 11n 36"},
  no_row_case{"TxUpperBandwidth", "tx 11n 36 HT20"},
  no_row_case{"TxBOnFiveGhz",    "tx 11b 36"},
  no_row_case{"TxNOn153",        "tx 11n 153"},
  no_row_case{"TxAOn36",         "tx 11a 36"},
  no_row_case{"TxUpperMode",     "tx 11B 1"},
  no_row_case{"RxUnknownChannel", "rx 2 on"},
  no_row_case{"RxNoAction",      "rx 7"},
  no_row_case{"RxOtherAction",   "rx 7 off"}),
  case_name<no_row_case>);
// clang-format on

// Once per test-mode period, whatever the first request matched.
TEST(WcnTestSwitch, SentOncePerTestModePeriod) {
  host_result run = run_phone({"testmode on", "tx foo", "tx 11b 1", "rx 1 on"});
  ASSERT_EQ(run.requests.size(), 4U);
  EXPECT_THAT(command_lines_during(run, run.requests[1]), ElementsAre(kTestSwitchOn));
  for (std::size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(run.requests[i].words.front());
    strings commands = command_lines_during(run, run.requests[i]);
    ASSERT_FALSE(commands.empty());
    EXPECT_THAT(commands, ::testing::Not(::testing::Contains(kTestSwitchOn)));
  }
  EXPECT_EQ(command_lines_during(run, run.requests[2]).size(), 7U);
  EXPECT_EQ(run.exit_status, 0);
}

// Every way the driver goes away takes its test switch with it: the next
// test-mode period must turn it on again before the driver transmits.
class WcnTestSwitchAfterUnload : public ::testing::TestWithParam<const char*> {};

TEST_P(WcnTestSwitchAfterUnload, NextPeriodTurnsItOnAgain) {
  mmi_test::scratch_dir phone;
  phone_setup setup;
  setup.state_dir = phone.path();
  host_result run =
      run_phone({"testmode on", "tx 11b 1", GetParam(), "testmode on", "tx 11b 1"}, setup);
  ASSERT_EQ(run.requests.size(), 5U);
  for (std::size_t i : {1U, 4U}) {
    strings commands = command_lines_during(run, run.requests[i]);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), kTestSwitchOn) << "tx of period " << (i == 1 ? 1 : 2);
    EXPECT_THAT(replies_of(run.requests[i]), ElementsAre("wifi tx test 11b 1 success!\n"));
  }
  // The driver took the second period's commands: it is transmitting.
  EXPECT_EQ(wcn_test::phone_value(setup.state_dir, "wcn.ftm"), "1");
  EXPECT_EQ(wcn_test::phone_value(setup.state_dir, "wcn.tx"), "1");
}

INSTANTIATE_TEST_SUITE_P(Unloads, WcnTestSwitchAfterUnload,
                         ::testing::Values("on", "off", "testmode off"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string request = info.param;
                           return request == "on"    ? std::string("NormalModeTeardown")
                                  : request == "off" ? std::string("Off")
                                                     : std::string("TestModeOff");
                         });

// Each receive channel: the start sequence, then the report of the count the
// driver kept since, relayed line by line, each line followed by "\n". The
// phone hears one packet a millisecond: the start has no pause of its own,
// so the report comes the request's 500 ms after receiving began.
struct rx_case {
  // Used only for the test's name; the requests and the command below spell out the channel
  // themselves, so a new case must keep all of them in step.
  const char* channel;
  const char* on_request;
  const char* report_request;
  const char* channel_command;
  // The only reply to the start request.
  const char* started;
  // The last reply to the report, after the relayed lines.
  const char* reported;
};

void PrintTo(const rx_case& c, std::ostream* os) {
  *os << c.on_request << ", " << c.report_request;
}

class WcnReceive : public ::testing::TestWithParam<rx_case> {};

TEST_P(WcnReceive, StartsOnTheChannelAndReportsTheCount) {
  const rx_case& c = GetParam();
  host_result run = run_phone({"testmode on", c.on_request, c.report_request});
  ASSERT_EQ(run.requests.size(), 3U);
  const request_record& on = run.requests[1];
  EXPECT_THAT(
      command_lines_during(run, on),
      ElementsAre(kTestSwitchOn, "iwpriv wlan0 rx 0", c.channel_command, "iwpriv wlan0 ena_chain 1",
                  "iwpriv wlan0 clr_rxpktcnt 1", "iwpriv wlan0 rx 1"));
  EXPECT_THAT(replies_of(on), ElementsAre(c.started));
  EXPECT_EQ(on.verdict, 0);

  const request_record& report = run.requests[2];
  EXPECT_THAT(command_lines_during(run, report), ElementsAre(kRxCount));
  EXPECT_EQ(report.verdict, 0);
  auto started = mmi_test::commands_during(run, on);
  auto counted = mmi_test::commands_during(run, report);
  ASSERT_EQ(started.size(), 6U);
  ASSERT_EQ(counted.size(), 1U);
  EXPECT_EQ(counted[0].ms - started[5].ms, kEndPauseMs)
      << "from the start of receiving to the report";
  // The phone's counter prints three lines.
  EXPECT_EQ(
      replies_of(report),
      strings({"wlan0     get_rxpktcnt:500\n", "\n", "          rx crc ok: 500  rx crc error: 0\n",
               "\n", std::string("          channel: ") + c.channel + "  chain: 1  receiving: on\n",
               "\n", c.reported}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Channels, WcnReceive, ::testing::Values(
  rx_case{"1",   "rx 1 on",   "rx 1 report",   "iwpriv wlan0 set_channel 1",   "wifi rx 1 on success!\n",   "wifi rx 1 report success!\n"},
  rx_case{"7",   "rx 7 on",   "rx 7 report",   "iwpriv wlan0 set_channel 7",   "wifi rx 7 on success!\n",   "wifi rx 7 report success!\n"},
  rx_case{"13",  "rx 13 on",  "rx 13 report",  "iwpriv wlan0 set_channel 13",  "wifi rx 13 on success!\n",  "wifi rx 13 report success!\n"},
  rx_case{"36",  "rx 36 on",  "rx 36 report",  "iwpriv wlan0 set_channel 36",  "wifi rx 36 on success!\n",  "wifi rx 36 report success!\n"},
  rx_case{"100", "rx 100 on", "rx 100 report", "iwpriv wlan0 set_channel 100", "wifi rx 100 on success!\n", "wifi rx 100 report success!\n"},
  rx_case{"153", "rx 153 on", "rx 153 report", "iwpriv wlan0 set_channel 153", "wifi rx 153 on success!\n", "wifi rx 153 report success!\n"},
  rx_case{"157", "rx 157 on", "rx 157 report", "iwpriv wlan0 set_channel 157", "wifi rx 157 on success!\n", "wifi rx 157 report success!\n"}),
  [](const ::testing::TestParamInfo<rx_case>& info) { return std::string("Channel") + info.param.channel; });
// clang-format on

// The report relays the counter's output as it is, percent signs and a last
// line without its line feed included, and answers even when the counter
// could not be started.
struct report_case {
  const char* name;
  // The "\\n" in these literals is a backslash and an n when it reaches the host; the expected
  // replies show that the simulated tool prints it as a line feed.
  strings knobs;
  mmi_test::env_list env;
  // All replies in order. Output "first\\nlast" gives "first\n", "\n", "last", "\n" and the row's
  // reply: the unfinished line stays bare, and its line feed follows as a reply of its own.
  strings replies;
  // Null means that standard error is not looked at, not that it has to be empty.
  const char* diagnostic;  // on standard error, or null
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }

class WcnReceiveReport : public ::testing::TestWithParam<report_case> {};

TEST_P(WcnReceiveReport, RelaysEveryLineThenTheRowsReply) {
  const report_case& c = GetParam();
  phone_setup setup;
  setup.knobs = c.knobs;
  setup.env = c.env;
  host_result run = run_phone({"testmode on", "rx 13 report"}, setup);
  ASSERT_EQ(run.requests.size(), 2U);
  const request_record& report = run.requests[1];
  EXPECT_THAT(command_lines_during(run, report), ElementsAre(kTestSwitchOn, kRxCount));
  EXPECT_EQ(replies_of(report), c.replies);
  EXPECT_EQ(report.verdict, 0);
  if (c.diagnostic != nullptr) {
    EXPECT_THAT(run.err, HasSubstr(c.diagnostic));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Outputs, WcnReceiveReport, ::testing::Values(
  report_case{"PercentSigns",
              {"output.iwpriv=text:wlan0     get_rxpktcnt:%s%n%d\\n100%% of %x\\n@wlan0 get_rxpktcnt"}, {},
              {"wlan0     get_rxpktcnt:%s%n%d\n", "\n", "100%% of %x\n", "\n", "wifi rx 13 report success!\n"},
              nullptr},
  report_case{"LastLineUnterminated",
              {"output.iwpriv=text:first\\nlast@wlan0 get_rxpktcnt"}, {},
              {"first\n", "\n", "last", "\n", "wifi rx 13 report success!\n"},
              nullptr},
  // The transmit and receive commands run through system(); the counter is
  // the first popen of the process.
  report_case{"CounterCannotStart",
              {}, {{"MMI_FAULT", "popen=1"}},
              {"wifi rx 13 report success!\n"},
              "popen iwpriv wlan0 get_rxpktcnt error\n"}),
  case_name<report_case>);
// clang-format on

}  // namespace
