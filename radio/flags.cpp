// What the module last did to the driver, written by the workers as their
// last step and read by the request thread. Release stores and acquire
// loads: a reader that sees a worker's flag also sees all it did before.
#include "module/mmi_wifi.h"

// Callers outside the library read these as plain 32-bit flags.
static_assert(sizeof(std::atomic<int>) == 4 && std::atomic<int>::is_always_lock_free);

std::atomic<int> g_wifi_normal_en{0};
std::atomic<int> g_wifi_testmode_en{0};
std::atomic<int> g_iwpriv_ftm_en{0};

namespace {

constexpr int kPollTries = 80;
constexpr int kPollIntervalMs = 50;  // 80 polls of 50 ms: a driver gets about 4 s

bool normal_on() { return g_wifi_normal_en.load(std::memory_order_acquire) != 0; }
bool test_mode_on() { return g_wifi_testmode_en.load(std::memory_order_acquire) != 0; }
bool both_off() { return !normal_on() && !test_mode_on(); }

// Tests the state at about 0, 50, ... 3950 ms; the last test is followed by
// one more pause before giving up, so a change during it is not seen.
int poll_until(bool (*wanted)()) {
  for (int tries = kPollTries;;) {
    if (wanted()) return 1;
    msleep(kPollIntervalMs);
    if (--tries == 0) return 0;
  }
}

}  // namespace

int isWlanOn() { return normal_on(); }
int isWlanTestModeOn() { return test_mode_on(); }
int isWlanOff() { return both_off(); }
int waitWlanOn() { return poll_until(normal_on); }
int waitWlanTestModeOn() { return poll_until(test_mode_on); }
int waitWlanOff() { return poll_until(both_off); }
