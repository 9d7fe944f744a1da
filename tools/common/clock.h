// The clocks of every record: CLOCK_MONOTONIC milliseconds (the shim's
// trace, the report's *_ms, the reply log) and the wall clock's UTC time.
#pragma once

#include <string>

namespace mmi {

// CLOCK_MONOTONIC in milliseconds, with the nanoseconds as decimals.
double monotonic_ms();

// Now, as "2026-12-23T20:13:18.123Z".
std::string utc_now();

}  // namespace mmi
