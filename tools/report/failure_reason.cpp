#include "tools/report/failure_reason.h"

#include <algorithm>
#include <csignal>

namespace mmi {
namespace {

// The first expected line the replies did not match, and what came.
std::string first_mismatch(const request& q) {
  const std::vector<expected_line>& lines = q.plan.expected.lines;
  for (std::size_t i = 0; i < std::max(lines.size(), q.received.size()); ++i) {
    bool have_expected = i < lines.size();
    bool have_received = i < q.received.size();
    if (have_expected && have_received && lines[i].matches(q.received[i])) continue;
    return "expected " +
           (have_expected ? "\"" + lines[i].source() + "\"" : std::string("nothing")) + ", got " +
           (have_received ? "\"" + q.received[i] + "\"" : std::string("nothing"));
  }
  return "";
}

constexpr char kTimedOutAfter[] = "timed out after ";
constexpr char kHungIn[] = " in ";
constexpr char kInterruptedBy[] = "interrupted by ";
constexpr char kUndeliveredText[] = "its replies did not all reach standard output";

}  // namespace

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

std::string unfinished_reason(const run_state& r, const request& q,
                              const std::optional<std::string>& hung_in) {
  switch (q.result) {
    case outcome::timeout: {
      std::string line =
          kTimedOutAfter + std::to_string(static_cast<long>(r.setup.timeout_s)) + " s";
      return hung_in ? line + kHungIn + *hung_in : line;
    }
    case outcome::interrupted:
      return kInterruptedBy + std::string(signal_name(r.end ? r.end->signal : 0));
    case outcome::undelivered: return kUndeliveredText;
    case outcome::module_exit: return kModuleExitText;
    case outcome::pass:
    case outcome::fail:
    case outcome::not_run:
    case outcome::skipped: break;
  }
  return "";
}

std::string first_reason(const run_state& r, const request& q,
                         const std::optional<std::string>& hung_in) {
  if (q.result != outcome::fail) return unfinished_reason(r, q, hung_in);
  std::vector<failure_cause> causes = failure_causes(q);
  const failure_cause* first = first_failing(causes);
  if (first == nullptr) return outcome_name(q.result);
  if (first->kind == failure_kind::expectations)
    return std::string(kNotAsExpectedText) + ": " + first->text;
  return first->text;
}

std::vector<failure_cause> failure_causes(const request& q) {
  std::vector<failure_cause> causes;
  const expectations& expected = q.plan.expected;
  int verdict = q.verdict.value_or(0);
  if (q.no_reply) causes.push_back({failure_kind::no_reply, q.silent_under_strict, kNoReplyText});
  if (expected.any() && !q.checked.met) {
    std::string first =
        q.checked.lines_met ? "verdict " + std::to_string(verdict) : first_mismatch(q);
    causes.push_back({failure_kind::expectations, true, first});
  }
  for (const measurement_result& m : q.measured) {
    if (!m.passed) causes.push_back({failure_kind::measurement, true, m.reason});
  }
  if (verdict != 0) {
    causes.push_back(
        {failure_kind::verdict, !expected.verdict.has_value(), "verdict " + verdict_word(verdict)});
  }
  return causes;
}

const failure_cause* first_failing(const std::vector<failure_cause>& causes) {
  auto found = std::find_if(causes.begin(), causes.end(),
                            [](const failure_cause& c) { return c.failed_it; });
  return found == causes.end() ? nullptr : &*found;
}

}  // namespace mmi
