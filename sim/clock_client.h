// The phone's clock as a tool sees it: the run's simulated clock when
// mmi-host started the tool's command on one (it then passes
// MMI_CLOCK_SOCKET and MMI_CLOCK_COMMAND), else the machine's
// CLOCK_MONOTONIC. A delay knob's sleep is spent on it, so that on the
// simulated clock a 3 s insmod is 3 s of the run's time on any machine.
#pragma once

namespace sim {

// Milliseconds, with the nanoseconds as decimals.
double phone_clock_ms();

void phone_sleep_ms(long long ms);

}  // namespace sim
