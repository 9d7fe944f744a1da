// The clocks of every record: the run's clock in milliseconds (the shim's
// trace, the report's *_ms, the reply log) and the wall clock's UTC time.
#pragma once

#include <string>

namespace mmi {

// The run's clock in milliseconds, with the nanoseconds as decimals:
// CLOCK_MONOTONIC, unless the program put another clock in its place
// (mmi-host's simulated clock).
double monotonic_ms();

// Sleeps on the run's clock.
void sleep_ms(double ms);

// Puts a clock in place of CLOCK_MONOTONIC for the rest of the process;
// call it before any other thread reads the clock. UTC times from then on
// are the wall clock's at this call plus the run's clock since.
struct run_clock {
  double (*now_ms)();
  void (*sleep_ms)(double ms);
};
void use_run_clock(run_clock clock);

// Now, as "2026-12-23T20:13:18.123Z".
std::string utc_now();

}  // namespace mmi
