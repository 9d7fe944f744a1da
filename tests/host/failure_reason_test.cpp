// Why a request failed, as the notes, the JUnit file and the picture all
// tell it: every cause in one order (no reply, the expectations, each
// measurement out of limits, the module's verdict), and which of them failed
// the request. Each case is a request settled by the run's core, as in a run.
#include "tools/report/failure_reason.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_events.h"
#include "tools/run/run_core.h"

namespace {

using mmi::failure_kind;

struct expected_cause {
  failure_kind kind;
  bool failed_it;
  std::string text;  // "" for a measurement: its own reason
};

struct cause_case {
  const char* name;
  std::vector<std::string> lines;  // the script's lines under the request
  const char* reply;               // nullptr: none
  int verdict;
  bool strict;
  std::vector<expected_cause> causes;
};

void PrintTo(const cause_case& c, std::ostream* out) { *out << c.name; }

// The request as the core settled it.
class settled_request : public mmi::run_listener {
 public:
  void request_ends(const mmi::run_state&, const mmi::request& q) override { last = q; }
  mmi::request last;
};

mmi::request settle(const cause_case& c) {
  mmi::run_setup setup;
  setup.strict = c.strict;
  mmi::run_core core{setup};
  settled_request seen;
  core.add_listener(&seen);
  core.begin(1000, "2027-01-05T00:00:00.000Z");
  mmi::request_plan planned = mmi_test::plan("run", c.lines);
  core.request_begins(planned, 1100, "");
  if (c.reply != nullptr) core.reply_arrives(c.reply, 1101);
  core.request_returned(c.verdict, 1102);
  core.expectations_read(planned.expected);
  core.request_done();
  return seen.last;
}

// clang-format off
const cause_case kCases[] = {
  {"PassedSaysNothing",           {"> ok"},                      "ok\n", 0,  false, {}},
  {"NoReplyIsToldButPasses",      {},                            nullptr, 0, false,
   {{failure_kind::no_reply, false, "no reply"}}},
  {"NoReplyUnderStrictComesFirst", {},                           nullptr, -1, true,
   {{failure_kind::no_reply, true, "no reply"}, {failure_kind::verdict, true, "verdict fail"}}},
  {"FirstLineNotAsExpected",      {"> a", "> c"},                "a\nb\n", -1, false,
   {{failure_kind::expectations, true, "expected \"> c\", got \"b\""},
    {failure_kind::verdict, true, "verdict fail"}}},
  {"ALineMoreThanExpected",       {"> a"},                       "a\nb\n", 0, false,
   {{failure_kind::expectations, true, "expected nothing, got \"b\""}}},
  {"AStatedVerdictMetFailsNothing", {"> a", "= fail"},           "b\n", -1, false,
   {{failure_kind::expectations, true, "expected \"> a\", got \"b\""},
    {failure_kind::verdict, false, "verdict fail"}}},
  {"AStatedVerdictBeforeMeasurements", {"= pass", "@ good  good ([0-9]+)  >= 900"}, "good 12\n", -1, false,
   {{failure_kind::expectations, true, "verdict -1"}, {failure_kind::measurement, true, ""},
    {failure_kind::verdict, false, "verdict fail"}}},
  {"AMeasurementOutOfLimits",     {"@ good  good ([0-9]+)  >= 900"}, "good 12\n", 0, false,
   {{failure_kind::measurement, true, ""}}},
};
// clang-format on

class FailureCauses : public ::testing::TestWithParam<cause_case> {};

TEST_P(FailureCauses, AreToldInOneOrder) {
  const cause_case& c = GetParam();
  mmi::request q = settle(c);
  std::vector<mmi::failure_cause> causes = mmi::failure_causes(q);
  ASSERT_EQ(causes.size(), c.causes.size());
  for (std::size_t i = 0; i < causes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(causes[i].kind, c.causes[i].kind);
    EXPECT_EQ(causes[i].failed_it, c.causes[i].failed_it);
    std::string text = c.causes[i].text;
    if (c.causes[i].kind == failure_kind::measurement) {
      ASSERT_FALSE(q.measured.empty());
      text = q.measured.front().reason;
    }
    EXPECT_EQ(causes[i].text, text);
  }
  // Something failed the request exactly when it did not pass.
  EXPECT_EQ(mmi::first_failing(causes) != nullptr, q.result != mmi::outcome::pass);
}

INSTANTIATE_TEST_SUITE_P(Requests, FailureCauses, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
