// The radio state queries and the waits that poll them: 80 tests 50 ms
// apart, and one last pause before giving up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "module/mmi_wifi.h"

namespace {

using clock_type = std::chrono::steady_clock;

double elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - since).count();
}

void set_flags(int normal, int test_mode) {
  g_wifi_normal_en.store(normal);
  g_wifi_testmode_en.store(test_mode);
}

TEST(Queries, ReadTheFlagsAsTheyAre) {
  struct row {
    int normal, test_mode;
    int on, test_on, off;
  };
  // clang-format off
  const row rows[] = {
    {0, 0, 0, 0, 1},
    {1, 0, 1, 0, 0},
    {0, 1, 0, 1, 0},
    {1, 1, 1, 1, 0},
    {7, 0, 1, 0, 0},  // any non-zero value counts as set
  };
  // clang-format on
  for (const row& r : rows) {
    set_flags(r.normal, r.test_mode);
    SCOPED_TRACE(testing::Message() << r.normal << "/" << r.test_mode);
    EXPECT_EQ(isWlanOn(), r.on);
    EXPECT_EQ(isWlanTestModeOn(), r.test_on);
    EXPECT_EQ(isWlanOff(), r.off);
  }
}

TEST(Waits, ReturnAtOnceWhenTheStateAlreadyHolds) {
  struct row {
    int normal, test_mode;
    int (*wait)();
  };
  for (const row& r : {row{1, 0, waitWlanOn}, row{0, 1, waitWlanTestModeOn}, row{0, 0, waitWlanOff}}) {
    set_flags(r.normal, r.test_mode);
    // A pause before the first test (a poll is 50 ms) would make every call
    // slow; the fastest of five tells it from a loaded machine's hiccup.
    double fastest = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto start = clock_type::now();
      EXPECT_EQ(r.wait(), 1);
      fastest = std::min(fastest, static_cast<double>(elapsed_ms(start)));
    }
    EXPECT_LT(fastest, 40) << "no pause before the first test";
  }
}

TEST(Waits, GiveUpAfterEightyPolls) {
  set_flags(0, 0);
  auto start = clock_type::now();
  EXPECT_EQ(waitWlanOn(), 0);
  double took = elapsed_ms(start);
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 7000);
}

// A flag that turns up after the limit is not seen by the wait, but is
// there for the next query. The flag comes 2.5 s after the limit, so
// that a loaded machine's late polls do not reach it.
TEST(Waits, MissAFlagSetAfterTheLimitButLaterQueriesSeeIt) {
  set_flags(0, 0);
  std::thread late_worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    g_wifi_testmode_en.store(1, std::memory_order_release);
  });
  EXPECT_EQ(waitWlanTestModeOn(), 0);
  late_worker.join();
  EXPECT_EQ(isWlanTestModeOn(), 1);
}

TEST(Waits, SeeAFlagSetWhileTheyPoll) {
  set_flags(0, 0);
  std::thread worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_wifi_normal_en.store(1, std::memory_order_release);
  });
  auto start = clock_type::now();
  EXPECT_EQ(waitWlanOn(), 1);
  double took = elapsed_ms(start);
  worker.join();
  EXPECT_GE(took, 295);
  EXPECT_LT(took, 4000) << "seen only at the limit";
}

TEST(Waits, OffNeedsBothFlagsClear) {
  set_flags(1, 1);
  std::thread unload([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_wifi_normal_en.store(0, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_wifi_testmode_en.store(0, std::memory_order_release);
  });
  auto start = clock_type::now();
  EXPECT_EQ(waitWlanOff(), 1);
  double took = elapsed_ms(start);
  unload.join();
  EXPECT_GE(took, 395) << "the test-mode flag was still set";
}

TEST(Waits, OffKeepsPollingWhileTestModeStaysOn) {
  set_flags(0, 1);
  EXPECT_EQ(isWlanOff(), 0);
  auto start = clock_type::now();
  EXPECT_EQ(waitWlanOff(), 0);
  EXPECT_GE(elapsed_ms(start), 4000);
}

}  // namespace
