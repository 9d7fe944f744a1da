// The receive reports ("rx N report"): the report command's output goes to
// the requester one line per reply, each followed by a reply "\n"; a report
// that cannot start relays nothing and still pauses 1 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/families/family_run.h"

namespace {

using families::chip;
using families::idle_for_ms;
using families::then;
using mmi_test::host_result;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct relay_row {
  const char* name;
  chip which;
  const char* request;
  std::vector<std::string> knobs;
  mmi_test::env_list env;
  std::vector<std::string> replies;
  const char* diagnostic;  // expected on standard error, or null
};
void PrintTo(const relay_row& row, std::ostream* out) { *out << row.name; }

// clang-format off
const relay_row kRelayRows[] = {
  {"BcmEachLine",          chip::bcm, "rx 7 report",  {"output.wl=text:one\\ntwo\\nthree\\n@counters"}, {},
                           {"one\n", "\n", "two\n", "\n", "three\n", "\n"}, nullptr},
  {"BcmLastLineUnended",   chip::bcm, "rx 13 report", {"output.wl=nonewline@counters"}, {},
                           {"a last line without its line feed", "\n"}, nullptr},
  {"BcmNoOutput",          chip::bcm, "rx 1 report",  {"output.wl=text:@counters"}, {}, {}, nullptr},
  {"BcmCannotStart",       chip::bcm, "rx 1 report",  {}, {{"MMI_FAULT", "popen=1"}}, {},
                           "popen wl counters error\n"},
  {"AthEachLine",          chip::ath, "rx 13 report", {"output.athtestcmd=text:first\\n\\nthird\\n@-i wlan0 --rx report"}, {},
                           {"first\n", "\n", "\n", "\n", "third\n", "\n"}, nullptr},
  {"AthCannotStart",       chip::ath, "rx 7 report",  {}, {{"MMI_FAULT", "popen=1"}}, {},
                           "popen athtestcmd -i wlan0 --rx report --rxfreq 7 error\n"},
};
// clang-format on

class Relay : public ::testing::TestWithParam<relay_row> {};

TEST_P(Relay, SendsEachOutputLineThenALineFeed) {
  const relay_row& row = GetParam();
  host_result run = families::run_family({row.which, {row.request}, row.knobs, row.env});
  families::expect_all_passed(run);
  ASSERT_EQ(run.requests.size(), 1U);
  EXPECT_EQ(mmi_test::replies_of(run.requests[0]), row.replies);
  if (row.diagnostic != nullptr) {
    EXPECT_THAT(run.err, HasSubstr(row.diagnostic));
  }
  // The pause of 1 s follows whether or not the report ran.
  std::vector<mmi_test::trace_entry> ran = mmi_test::commands(run);
  ASSERT_EQ(ran.size(), 1U);
  EXPECT_EQ(ran[0].call, "popen");
  ASSERT_TRUE(ran[0].ended);
  EXPECT_EQ(ran[0].ms, run.requests[0].begin_ms);
  EXPECT_EQ(run.requests[0].end_ms - ran[0].end_ms, 1000 + families::kEndPauseMs);
}

INSTANTIATE_TEST_SUITE_P(Families, Relay, ::testing::ValuesIn(kRelayRows),
                         [](const ::testing::TestParamInfo<relay_row>& info) {
                           return info.param.name;
                         });

// On a phone in test mode with a receive test running, the report is the
// tool's own: its lines, each then "\n", with the packets the phone heard
// since the receive test started, one a millisecond: the start's 1 s pause
// (Broadcom: between its two counter reads) and the request's 500 ms.
struct live_report {
  chip which;
  int test_mode_ms;  // the test-mode worker's time
  const char* start;
  const char* report;
  std::vector<std::string> line_starts;
  std::size_t counted_line;  // the line whose first number is the packet count
  long packets;
};
void PrintTo(const live_report& row, std::ostream* out) { *out << families::chip_name(row.which); }

// clang-format off
const live_report kLiveReports[] = {
  {chip::bcm, 3000, "rx 1 on", "rx 1 report",
   {"txframe ", "rxframe ", "rxbadcm ", "pktengrxducast "}, 1, 1500},
  {chip::ath, 1000, "rx 7 on", "rx 7 report",
   {"RX report on channel 7:", "  total packets: ", "  good packets: ", "  CRC errors: 0"}, 1, 1500},
};
// clang-format on

class LiveReport : public ::testing::TestWithParam<live_report> {};

TEST_P(LiveReport, RelaysTheToolsLines) {
  const live_report& row = GetParam();
  host_result run = families::run_family(
      {row.which,
       then({"testmode on"}, then(idle_for_ms(row.test_mode_ms), {row.start, row.report}))});
  families::expect_all_passed(run);
  std::vector<const mmi_test::request_record*> reports = families::requests_named(run, row.report);
  ASSERT_EQ(reports.size(), 1U);
  std::vector<std::string> replies = mmi_test::replies_of(*reports[0]);
  ASSERT_EQ(replies.size(), 2 * row.line_starts.size()) << mmi_test::replies_text(*reports[0]);
  for (std::size_t i = 0; i < row.line_starts.size(); ++i) {
    EXPECT_THAT(replies[2 * i], StartsWith(row.line_starts[i]));
    EXPECT_EQ(replies[2 * i].back(), '\n');
    EXPECT_EQ(replies[2 * i + 1], "\n");
  }
  const std::string& counted = replies[2 * row.counted_line];
  std::size_t digit = counted.find_first_of("0123456789");
  ASSERT_NE(digit, std::string::npos) << counted;
  EXPECT_EQ(std::strtol(counted.c_str() + digit, nullptr, 10), row.packets) << counted;
}

INSTANTIATE_TEST_SUITE_P(Families, LiveReport, ::testing::ValuesIn(kLiveReports),
                         [](const ::testing::TestParamInfo<live_report>& info) {
                           return info.param.which == chip::bcm ? "Bcm" : "Ath";
                         });

}  // namespace
