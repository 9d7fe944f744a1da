// Requests the Broadcom and Atheros dispatchers do not know: a verb or an
// argument that matches no keyword (matching is exact and case-sensitive,
// an absent word matches nothing) sends no reply, runs no command, starts
// no thread, adds no pause and leaves the verdict at 0.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/families/family_run.h"

namespace {

using families::chip;
using mmi_test::host_result;

// A request of no words cannot come through mmi-host (a usage error); each
// dispatcher's frame around no parameters is module_frame_test's.
// clang-format off
const std::string kUnknownRequests[] = {
  "ON", "State", "Tx 11b 1",
  "connect 5G", "setband auto", "disconnect",  // verbs of the WCN dispatcher only
  "testmode", "testmode ON", "testmode start",
  "nst", "nst off", "nst ON",
  "tx", "tx OFF", "tx 11a 36", "tx 11n 36", "tx 11g", "tx 11b 2", "tx 11B 1",
  "rx", "rx 1", "rx 1 off", "rx 36 on", "rx 7 ON", "rx 13 Report",
};
// clang-format on

class UnknownRequest : public ::testing::TestWithParam<std::tuple<chip, std::string>> {};

TEST_P(UnknownRequest, DoesNothing) {
  const auto& [which, request] = GetParam();
  host_result run = families::run_family({which, {request}});
  families::expect_all_passed(run);
  ASSERT_EQ(run.requests.size(), 1U);
  EXPECT_TRUE(run.requests[0].replies.empty());
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.trace.empty()) << run.trace.front().call << " " << run.trace.front().text;
  EXPECT_EQ(run.requests[0].end_ms - run.requests[0].begin_ms, families::kEndPauseMs)
      << "a pause of its own";
}

std::string label(const std::tuple<chip, std::string>& param) {
  std::string text = std::get<1>(param);
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return std::string(std::get<0>(param) == chip::bcm ? "Bcm_" : "Ath_") + text;
}

INSTANTIATE_TEST_SUITE_P(Families, UnknownRequest,
                         ::testing::Combine(::testing::Values(chip::bcm, chip::ath),
                                            ::testing::ValuesIn(kUnknownRequests)),
                         [](const ::testing::TestParamInfo<std::tuple<chip, std::string>>& info) {
                           return label(info.param);
                         });

}  // namespace
