// Why a request that returned did not pass, built once for every output:
// the notes on standard error, the JUnit file and the picture each show
// these causes, in this order, in their own form.
//   no reply        the request got none (a failure under --strict only)
//   expectations    the reply lines or a verdict the script states: the
//                   first line not as expected, else the verdict
//   measurement     each one out of its limits, its reason
//   verdict         the module's verdict when it is not pass (it fails the
//                   request only where the script states none)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/run/run_model.h"

namespace mmi {

inline constexpr char kNoReplyText[] = "no reply";
inline constexpr char kNotAsExpectedText[] = "not as the script expects";
inline constexpr char kModuleExitText[] = "the module ended the process";

enum class failure_kind { no_reply, expectations, measurement, verdict };

struct failure_cause {
  failure_kind kind;
  bool failed_it;    // false: worth telling, but not why it failed
  std::string text;  // one line as it stands, for the output to escape
};

// From what the run model holds of the request: nothing for one that never
// returned, nor for one with nothing to say.
std::vector<failure_cause> failure_causes(const request& q);

// The first cause that failed the request, or null.
const failure_cause* first_failing(const std::vector<failure_cause>& causes);
// Into a list that outlives the call, never a temporary one.
const failure_cause* first_failing(std::vector<failure_cause>&&) = delete;

// How a request that ran did not come back, one line: "timed out after 5 s
// in iwpriv wlan0 get_rxpktcnt" (hung_in: the command still running, see
// hung_command.h), "interrupted by SIGINT", ...; "" for one that returned
// or never ran.
std::string unfinished_reason(const run_state& r, const request& q,
                              const std::optional<std::string>& hung_in);

// The one reason a failed request is named by in a recap: the first cause
// that failed it, or how it did not come back.
std::string first_reason(const run_state& r, const request& q,
                         const std::optional<std::string>& hung_in);

// "SIGINT" and the other signals that end a run, else "a signal".
const char* signal_name(int signal);

}  // namespace mmi
