// The simulated clock inside a white-box test: the shim is linked into the
// test ahead of the C library, so once start() has run, the module's pauses,
// the test thread's own sleeps and those of every std::thread it starts are
// spent on that clock, and a test asserts each pause's exact length.
//
// The test's thread holds the clock's turn whenever it runs: it must not
// block on anything the clock cannot see (a join() of a thread still asleep
// on the clock) nor spin waiting for another thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "tools/shim/shim.h"

namespace test_clock {

// On the test's thread, before it starts any thread of its own.
inline ::testing::AssertionResult start() {
  if (mmi_shim_clock_start() != 0)
    return ::testing::AssertionFailure() << "the simulated clock's socket cannot be made";
  if (mmi_shim_clock_simulated() != 1)
    return ::testing::AssertionFailure() << "the shim is not on the simulated clock";
  return ::testing::AssertionSuccess();
}

inline double now_ms() { return mmi_shim_clock_now_ms(); }

// For a case that must run on the machine's clock: ctest runs every case in
// a process of its own, but one process running them all has the clock
// started by an earlier case, for good.
#define TEST_CLOCK_NEEDS_THE_REAL_CLOCK()                                             \
  do {                                                                                \
    if (mmi_shim_clock_simulated() != 0)                                              \
      GTEST_SKIP() << "an earlier case in this process started the simulated clock; " \
                      "run this case alone";                                          \
  } while (false)

// A thread that sleeps `after_ms` on the run's clock and then does `work`.
// It gets its first turn, and falls asleep, when the test's thread first
// sleeps: so at a wake-up time they share it runs first, unless that is the
// end of the test thread's first sleep.
class at_time {
 public:
  at_time(int after_ms, std::function<void()> work)
      : thread_([this, after_ms, work = std::move(work)] {
          // Not std::this_thread::sleep_for, which makes no call at all for
          // 0 ms: until its first call the clock sees, a thread runs unchecked.
          mmi_shim_clock_sleep_ms(after_ms);
          work();
          ended_.store(true);
        }) {}
  // Lets the clock run on until the thread is done, then joins it.
  ~at_time() {
    while (!ended_.load()) mmi_shim_clock_sleep_ms(1);
    thread_.join();
  }
  at_time(const at_time&) = delete;
  at_time& operator=(const at_time&) = delete;

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace test_clock
