// The RF verbs of the Broadcom and Atheros dispatchers, one table each:
// every row's exact command lines (blanks at either end included), its
// reply, the pauses between the commands and the closing pause up to the
// request's end. The dispatchers run these whatever the radio state, so a
// fresh phone of the chip is enough; a report's output comes from a knob.
// Each tool takes kToolMs, so that a reply before the commands and one
// after the first of them come at different times.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/families/family_run.h"

namespace {

using families::chip;
using families::step;
using mmi_test::host_result;

struct rf_row {
  const char* request;
  std::vector<std::string> replies;
  bool replies_before_commands;  // false: relayed from the command's output
  std::vector<step> commands;
  int closing_pause_ms;  // after the last command, before the lifecycle's 500 ms
};
void PrintTo(const rf_row& row, std::ostream* out) { *out << row.request; }

constexpr int kToolMs = 7;
const std::vector<std::string> kToolDelays = {"delay.wl=" + std::to_string(kToolMs),
                                              "delay.athtestcmd=" + std::to_string(kToolMs)};

void check_row(chip which, const std::vector<std::string>& knobs, const rf_row& row) {
  host_result run =
      families::run_family({which, {row.request}, families::then(knobs, kToolDelays)});
  families::expect_all_passed(run);
  ASSERT_EQ(run.requests.size(), 1U);
  const mmi_test::request_record& request = run.requests[0];

  EXPECT_EQ(mmi_test::replies_of(request), row.replies);
  EXPECT_EQ(run.out, mmi_test::replies_text(request)) << "only replies reach standard output";
  EXPECT_TRUE(families::thread_starts(run).empty());
  EXPECT_TRUE(families::commands_on(run, "worker").empty());
  std::vector<mmi_test::trace_entry> ran = families::request_commands_during(run, request);
  families::expect_steps(ran, row.commands, request.begin_ms);
  ASSERT_FALSE(ran.empty());
  for (const mmi_test::trace_entry& each : ran)
    EXPECT_EQ(each.end_ms - each.ms, kToolMs) << each.text;

  // A relayed line comes once the tool, after its delay, has written it.
  for (const mmi_test::reply& each : request.replies)
    EXPECT_EQ(each.ms, row.replies_before_commands ? ran.front().ms : ran.front().ms + kToolMs)
        << each.text;
  ASSERT_TRUE(ran.back().ended) << ran.back().text;
  EXPECT_EQ(request.end_ms - ran.back().end_ms, row.closing_pause_ms + families::kEndPauseMs);
}

std::string row_label(const char* request) {
  std::string text = request;
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

constexpr char kSingleCarrier[] = "entry single carrier wave testmode!\n";
constexpr char kTxOff[] = "turn off wifi tx!\n";
constexpr char kEntry11b1[] = "entry 11b 1*****!\n";

// --- Broadcom ---

// The wl transmit sequence: no pause inside, 1 s after. The power command
// and " wl phy_forcecal 1" begin with a blank, "wl country ALL " and the
// packet engine's start end with one.
std::vector<step> bcm_transmit(const char* rate, const char* channel, const char* power,
                               bool short_guard) {
  std::vector<step> steps = {
      {"wl down"},   {"wl mpc 0"}, {"wl country ALL "}, {"wl frameburst 1"}, {"wl scansuppress 1"},
      {"wl band b"}, {rate},       {channel},           {"wl up"},           {"wl PM 0"}};
  if (short_guard) steps.push_back({"wl sgi_tx 1"});
  steps.push_back({power});
  steps.push_back({" wl phy_forcecal 1"});
  steps.push_back({"wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 "});
  return steps;
}
std::vector<step> bcm_11b(const char* channel) {
  return bcm_transmit("wl rate 11", channel, " wl txpwr1 -o -d 15", false);
}
std::vector<step> bcm_11g(const char* channel) {
  return bcm_transmit("wl rate 54", channel, " wl txpwr1 -o -d 12", false);
}
std::vector<step> bcm_11n(const char* channel) {
  return bcm_transmit("wl nrate -m 7 -s 0", channel, " wl txpwr1 -o -d 11", true);
}

// The receive sequence reads the counters twice, 1 s apart.
std::vector<step> bcm_receive(const char* channel) {
  return {{"wl mpc 0"},    {"wl up"},
          {"wl PM 0"},     {"wl band b"},
          {channel},       {"wl pkteng_start 00:11:22:33:44:55 rx"},
          {"wl counters"}, {"wl counters", 1000}};
}

const std::vector<std::string> kBcmKnobs = {"output.wl=text:txframe 7\\nrxframe 9\\n@counters"};
const std::vector<std::string> kBcmReport = {"txframe 7\n", "\n", "rxframe 9\n", "\n"};

// tx 11b 13, tx 11g 13 and rx 1 on transmit and receive on the channel
// they name, like every other row.
// clang-format off
const rf_row kBcmRows[] = {
  {"nst on",      {kSingleCarrier}, true,  {{"athtestcmd -i wlan0 --tx sine"}},  1000},
  {"tx off",      {kTxOff},         true,  {{"wl pkteng_stop tx"}},              1000},
  {"tx 11b 1",    {kEntry11b1},     true,  bcm_11b("wl channel 1"),              1000},
  {"tx 11b 7",    {},               true,  bcm_11b("wl channel 7"),              1000},
  {"tx 11b 13",   {},               true,  bcm_11b("wl channel 13"),             1000},
  {"tx 11g 1",    {},               true,  bcm_11g("wl channel 1"),              1000},
  {"tx 11g 7",    {},               true,  bcm_11g("wl channel 7"),              1000},
  {"tx 11g 13",   {},               true,  bcm_11g("wl channel 13"),             1000},
  {"tx 11n 1",    {},               true,  bcm_11n("wl channel 1"),              1000},
  {"tx 11n 7",    {},               true,  bcm_11n("wl channel 7"),              1000},
  {"tx 11n 13",   {},               true,  bcm_11n("wl channel 13"),             1000},
  {"rx 1 on",     {},               true,  bcm_receive("wl channel 1"),          0},
  {"rx 7 on",     {},               true,  bcm_receive("wl channel 7"),          1000},
  {"rx 13 on",    {},               true,  bcm_receive("wl channel 13"),         2000},
  // The report names no channel: the three rows relay the same command.
  {"rx 1 report", kBcmReport,       false, {{"popen: wl counters"}},             1000},
  {"rx 7 report", kBcmReport,       false, {{"popen: wl counters"}},             1000},
  {"rx 13 report", kBcmReport,      false, {{"popen: wl counters"}},             1000},
};
// clang-format on

class BcmRf : public ::testing::TestWithParam<rf_row> {};

TEST_P(BcmRf, RunsItsCommandsWithItsPauses) { check_row(chip::bcm, kBcmKnobs, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Families, BcmRf, ::testing::ValuesIn(kBcmRows),
                         [](const ::testing::TestParamInfo<rf_row>& info) {
                           return row_label(info.param.request);
                         });

// --- Atheros ---

// One athtestcmd command per row, then 1 s: the channel gives --txfreq,
// the mode --txrate and --tgtpwr.
const std::vector<std::string> kAthKnobs = {
    "output.athtestcmd=text:RX report\\n  total packets: 3\\n@-i wlan0 --rx report"};
const std::vector<std::string> kAthReport = {"RX report\n", "\n", "  total packets: 3\n", "\n"};

// clang-format off
const rf_row kAthRows[] = {
  {"nst on",       {kSingleCarrier}, true,  {{"athtestcmd -i wlan0 --tx sine"}},                                      1000},
  {"tx off",       {kTxOff},         true,  {{"athtestcmd -i wlan0 --tx off"}},                                       1000},
  {"tx 11b 1",     {kEntry11b1},     true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 3 --tgtpwr 15"}},   1000},
  {"tx 11b 7",     {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 3 --tgtpwr 15"}},   1000},
  {"tx 11b 13",    {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 3 --tgtpwr 15"}},  1000},
  {"tx 11g 1",     {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 11 --tgtpwr 13"}},  1000},
  {"tx 11g 7",     {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 11 --tgtpwr 13"}},  1000},
  {"tx 11g 13",    {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 11 --tgtpwr 13"}}, 1000},
  {"tx 11n 1",     {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 19 --tgtpwr 12"}},  1000},
  {"tx 11n 7",     {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 19 --tgtpwr 12"}},  1000},
  {"tx 11n 13",    {},               true,  {{"athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 19 --tgtpwr 12"}}, 1000},
  {"rx 1 on",      {},               true,  {{"athtestcmd -i wlan0 --rx promis --rxfreq 1"}},                         1000},
  {"rx 7 on",      {},               true,  {{"athtestcmd -i wlan0 --rx promis --rxfreq 7"}},                         1000},
  {"rx 13 on",     {},               true,  {{"athtestcmd -i wlan0 --rx promis --rxfreq 13"}},                        1000},
  {"rx 1 report",  kAthReport,       false, {{"popen: athtestcmd -i wlan0 --rx report --rxfreq 1"}},                 1000},
  {"rx 7 report",  kAthReport,       false, {{"popen: athtestcmd -i wlan0 --rx report --rxfreq 7"}},                 1000},
  {"rx 13 report", kAthReport,       false, {{"popen: athtestcmd -i wlan0 --rx report --rxfreq 13"}},                1000},
};
// clang-format on

class AthRf : public ::testing::TestWithParam<rf_row> {};

TEST_P(AthRf, RunsItsCommandWithItsPause) { check_row(chip::ath, kAthKnobs, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Families, AthRf, ::testing::ValuesIn(kAthRows),
                         [](const ::testing::TestParamInfo<rf_row>& info) {
                           return row_label(info.param.request);
                         });

}  // namespace
