// The regular expressions of '~' lines end to end, each row a script that
// once escaped the whole-line anchoring, shifted group numbers or ran
// without bound: the status and the message the run gives now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;

TEST(PatternRows, EscapesAndCostsAreRefusedOrBounded) {
  struct row {
    const char* name;
    std::string script;
    int status;
    const char* err_text;
  };
  // clang-format off
  const std::vector<row> rows = {
    {"an unbalanced parenthesis cannot lift the anchoring", "lines a\n~ WIFI on failed!)|(.*\n", 2,
     "standard input:2: bad regular expression \"WIFI on failed!)|(.*\": at offset 15: unmatched closing parenthesis"},
    {"\\1 is the user's first group", "echo aa\n~ (a)\\1\n", 0, "1 request: 1 passed"},
    {"\\1 does not match what the first group did not take", "echo ab\n~ (a)\\1\n", 1, "~ (a)\\\\1"},
    {"nested repetition is refused before any request", "lines a\n~ ((.*){1,100}){1,100}\n", 2,
     "standard input:2: bad regular expression \"((.*){1,100}){1,100}\": at offset 20: regular expression is too large"},
    {"a wide repetition matches within its bounds", "lines a\n~ .{1,32767}\n", 0, "1 request: 1 passed"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::process_setup setup;
    setup.stdin_text = each.script;
    setup.timeout_s = 30;
    mmi_test::process_result result =
        mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--timeout", "2"});
    EXPECT_EQ(result.status, each.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(each.err_text));
  }
}

}  // namespace
