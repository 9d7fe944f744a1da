// The radio state queries and the waits that poll them: 80 tests 50 ms
// apart, and one last pause before giving up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "module/mmi_wifi.h"
#include "tests/module/test_clock.h"

namespace {

using clock_type = std::chrono::steady_clock;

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
  ASSERT_TRUE(test_clock::start());
  struct row {
    int normal, test_mode;
    int (*wait)();
  };
  for (const row& r :
       {row{1, 0, waitWlanOn}, row{0, 1, waitWlanTestModeOn}, row{0, 0, waitWlanOff}}) {
    set_flags(r.normal, r.test_mode);
    double start = test_clock::now_ms();
    EXPECT_EQ(r.wait(), 1);
    EXPECT_EQ(test_clock::now_ms() - start, 0) << "no pause before the first test";
  }
}

// 80 tests 50 ms apart, the last at 3950 ms, and the pause after it.
TEST(Waits, GiveUpAfterEightyPolls) {
  ASSERT_TRUE(test_clock::start());
  set_flags(0, 0);
  double start = test_clock::now_ms();
  EXPECT_EQ(waitWlanOn(), 0);
  EXPECT_EQ(test_clock::now_ms() - start, 4000);
}

// On the machine's clock, to show the real pauses work; generous bounds,
// for a loaded machine.
TEST(WaitsRealClock, GiveUpAfterEightyPolls) {
  TEST_CLOCK_NEEDS_THE_REAL_CLOCK();
  set_flags(0, 0);
  auto start = clock_type::now();
  EXPECT_EQ(waitWlanOn(), 0);
  double took = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 12000);
}

// A flag that comes while the wait polls is seen at the next test: at once
// when it comes at a test's own time (its setter runs first then).
TEST(Waits, SeeAFlagSetWhileTheyPoll) {
  ASSERT_TRUE(test_clock::start());
  struct row {
    int set_at_ms, seen_at_ms;
  };
  for (const row& r : {row{300, 300}, row{301, 350}, row{3949, 3950}, row{3950, 3950}}) {
    SCOPED_TRACE(testing::Message() << "set at " << r.set_at_ms << " ms");
    set_flags(0, 0);
    double start = test_clock::now_ms();
    test_clock::at_time setter(r.set_at_ms,
                               [] { g_wifi_normal_en.store(1, std::memory_order_release); });
    EXPECT_EQ(waitWlanOn(), 1);
    EXPECT_EQ(test_clock::now_ms() - start, r.seen_at_ms);
  }
}

// A flag that turns up after the last test, even at the very instant the
// wait gives up, is not seen by it, but is there for the next query.
TEST(Waits, MissAFlagSetAfterTheLimitButLaterQueriesSeeIt) {
  ASSERT_TRUE(test_clock::start());
  for (int set_at_ms : {3951, 4000}) {
    SCOPED_TRACE(testing::Message() << "set at " << set_at_ms << " ms");
    set_flags(0, 0);
    double start = test_clock::now_ms();
    test_clock::at_time late_worker(set_at_ms,
                                    [] { g_wifi_testmode_en.store(1, std::memory_order_release); });
    EXPECT_EQ(waitWlanTestModeOn(), 0);
    EXPECT_EQ(test_clock::now_ms() - start, 4000);
    EXPECT_EQ(isWlanTestModeOn(), 1);
  }
}

// The normal flag clears at 100 ms, the test-mode flag at 400 ms: off is
// seen only at the test at 400 ms.
TEST(Waits, OffNeedsBothFlagsClear) {
  ASSERT_TRUE(test_clock::start());
  set_flags(1, 1);
  double start = test_clock::now_ms();
  test_clock::at_time unload(100, [] {
    g_wifi_normal_en.store(0, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_wifi_testmode_en.store(0, std::memory_order_release);
  });
  EXPECT_EQ(waitWlanOff(), 1);
  EXPECT_EQ(test_clock::now_ms() - start, 400) << "off seen while the test-mode flag was set";
}

TEST(Waits, OffKeepsPollingWhileTestModeStaysOn) {
  ASSERT_TRUE(test_clock::start());
  set_flags(0, 1);
  EXPECT_EQ(isWlanOff(), 0);
  double start = test_clock::now_ms();
  EXPECT_EQ(waitWlanOff(), 0);
  EXPECT_EQ(test_clock::now_ms() - start, 4000);
}

}  // namespace
