/*
 * Reads and sleeps go through one pair of function pointers, which use_run_clock() replaces
 * together. Until then UTC time is read straight from the realtime clock; afterwards it is the
 * wall time saved at the replacement plus what the run's clock has advanced, so timestamps follow
 * a clock that runs faster or slower than real time.
 */
#include "common/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace mmi {

namespace {

double machine_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void machine_sleep_ms(double ms) {
  // Written as a negation so that NaN returns here too.
  if (!(ms > 0)) return;
  auto ns = static_cast<std::int64_t>(std::llround(ms * 1e6));
  // tv_nsec has to stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // clock_nanosleep returns the error instead of setting errno, and writes the unslept rest into
  // `left`, so a signal does not shorten the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// Set once, before the threads that read them exist.
run_clock g_clock{machine_monotonic_ms, machine_sleep_ms};
bool g_replaced = false;
timespec g_wall_at_start{};
double g_run_ms_at_start = 0;

}  // namespace

double monotonic_ms() { return g_clock.now_ms(); }

void sleep_ms(double ms) { g_clock.sleep_ms(ms); }

void use_run_clock(run_clock clock) {
  g_clock = clock;
  g_replaced = true;
  clock_gettime(CLOCK_REALTIME, &g_wall_at_start);
  g_run_ms_at_start = clock.now_ms();
}

std::string utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (g_replaced) {
    auto since_ns =
        static_cast<std::int64_t>(std::llround((g_clock.now_ms() - g_run_ms_at_start) * 1e6));
    std::int64_t ns = static_cast<std::int64_t>(g_wall_at_start.tv_sec) * 1000000000 +
                      g_wall_at_start.tv_nsec + since_ns;
    now.tv_sec = static_cast<time_t>(ns / 1000000000);
    now.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

}  // namespace mmi
