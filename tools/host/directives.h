// The script's directive lines, which shape the run's flow rather than ask
// the module anything:
//   teardown:             the requests after it run however the rest ended
//   pause MS              wait MS milliseconds, calling nothing
//   retry N after MS      under a request: a failed one runs again, up to
//                         N more times, MS apart; the last attempt decides
//   dispatch: WHICH       at the script's head: the dispatcher it is for,
//                         as --dispatch WHICH
//   chip: CHIP            at the script's head: the simulated phone's chip,
//                         as --sim-knob chip=CHIP
// No request of the module is named so, and a script without them reads as
// it always did.
#pragma once

#include <string>

#include "tools/run/expectations.h"

namespace mmi {

enum class directive_kind { none, teardown, pause, retry, dispatch, chip };

struct directive {
  directive_kind kind = directive_kind::none;
  int pause_ms = 0;
  retry_rule retry;
  std::string value;  // of dispatch: and chip:
};

// Each directive as the script writes it, for the nearest name to a line
// that is no request.
extern const char* const kDirectiveForms[5];

// The bounds of a directive's numbers: a typo must not park a station.
constexpr int kLongestPauseMs = 3600 * 1000;  // an hour
constexpr int kMostRetries = 100;
constexpr int kLongestRetryPauseMs = 600 * 1000;  // ten minutes

// What the line is: kind none for a line that is no directive. False, with
// why in *error, for a directive line that is malformed.
bool parse_directive(const std::string& line, directive* found, std::string* error);

}  // namespace mmi
