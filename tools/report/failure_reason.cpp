#include "tools/report/failure_reason.h"

#include <algorithm>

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

}  // namespace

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
