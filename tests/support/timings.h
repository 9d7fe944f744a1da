// The module's pauses that tests of several areas assert exactly, on the
// simulated clock or the module tests' own.
#pragma once

namespace mmi_test {

// The lifecycle's pause at the end of every request, after its replies.
inline constexpr double kEndPauseMs = 500;

}  // namespace mmi_test
