// A run's identity in its report: 128 random bits, so that runs a station
// starts side by side (several phones on one host, in the same
// microsecond) are never taken for one run by whoever collects the
// reports.
#pragma once

#include <string>

namespace mmi {

// 32 lowercase hex digits.
std::string new_run_id();

}  // namespace mmi
