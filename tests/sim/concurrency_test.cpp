// Many tool processes at once on one phone, as the module's worker threads
// and request thread run them: every read-modify-write must count.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/sim/phone.h"

namespace {

using simtest::test_phone;

// Starts every command before waiting for any, so the processes can overlap. Statuses come back in
// the order of the lines, not of finishing, and a child that did not exit normally gives -1.
std::vector<int> run_all(const test_phone& phone, const std::vector<std::string>& lines) {
  std::vector<int> pids;
  pids.reserve(lines.size());
  for (const std::string& line : lines) pids.push_back(phone.start(line));
  std::vector<int> statuses;
  for (int pid : pids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  }
  return statuses;
}

TEST(SimConcurrency, ParallelChecksLoseNoUpdate) {
  constexpr int kCalls = 40;
  // The threshold equals the number of parallel checks, so if.assoc is expected to turn 1 only
  // once all 40 are counted.
  test_phone phone({"assoc.after=" + std::to_string(kCalls)});
  phone.ok("insmod system/lib/modules/wlan.ko");
  phone.ok("ifconfig wlan0 up");
  phone.ok("iwconfig wlan0 essid 'VontarTest_5G'");
  for (int st : run_all(phone, std::vector<std::string>(kCalls, "iwconfig wlan0")))
    EXPECT_EQ(st, 0);
  // Each show is one association check: a lost update would leave fewer.
  EXPECT_EQ(phone.get("if.checks"), std::to_string(kCalls));
  EXPECT_EQ(phone.get("if.assoc"), "1");
  // Three setup calls plus 40 checks: 43 log entries.
  EXPECT_EQ(phone.calls().size(), 3U + kCalls);
  // Status 0, then a tool name: insmod, ifconfig and iwconfig all begin with i.
  for (const std::string& line : phone.calls())
    EXPECT_NE(line.find(" 0 i"), std::string::npos) << line;
}

TEST(SimConcurrency, ParallelLoadsOfOneModuleLoadItOnce) {
  constexpr int kCalls = 24;
  test_phone phone;
  std::vector<std::string> lines(kCalls, "insmod system/lib/modules/wlan.ko");
  // A different module, last in the list, so its status is at index kCalls, outside the loop that
  // counts the wlan.ko results.
  lines.emplace_back("insmod system/lib/modules/prima/cfg80211.ko");
  std::vector<int> statuses = run_all(phone, lines);
  int loaded = 0;
  int refused = 0;
  // Any nonzero status counts as refused, -1 included.
  for (int i = 0; i < kCalls; ++i) (statuses[i] == 0 ? loaded : refused) += 1;
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(refused, kCalls - 1);
  EXPECT_EQ(statuses[kCalls], 0);
  sim::key_values state = phone.state();
  EXPECT_TRUE(state.has("mod.wlan.file"));
  EXPECT_TRUE(state.has("mod.cfg80211.file"));
}

}  // namespace
