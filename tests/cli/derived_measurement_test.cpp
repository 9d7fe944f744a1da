// Derived measurements in a script run on the simulated phone: a
// measurement named like a constant ("e") is the measurement, so a bad
// radio fails on the ratio worked out from it; a malformed expression is
// refused by the pre-check, and nothing reaches standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/phone_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// clang-format off
constexpr char kErrorRatio[] =
    "testmode on\n"
    "rx 1 report\n"
    "  @ good  rx crc ok: ([0-9]+)  >= 0\n"
    "  @ e  rx crc error: ([0-9]+)  >= 0\n"
    "  @ per  = e / (good + e)  <= 0.5\n"
    "testmode off\n";
// clang-format on

TEST(DerivedMeasurement, AMeasurementNamedEIsTheMeasurement) {
  struct row {
    const char* radio;
    std::vector<std::string> knobs;
    // Also picks the check on standard error below: 1 expects the limit message, anything else
    // expects no word of the measurement.
    int exit_status;
  };
  const row rows[] = {
      {"hears badly", {"rx.good=3", "rx.errors=9997"}, 1},
      {"hears well", {"rx.good=9990", "rx.errors=10"}, 0},
  };
  // Only the first row tells the two readings of "e" apart. As the measurement it gives 9997 / (3
  // + 9997) = 0.9997, above 0.5; as the constant 2.718 it would give 2.718 / 5.718, about 0.475,
  // and the bad radio would pass. The second row gives 10 / 10000 = 0.001.
  for (const row& each : rows) {
    SCOPED_TRACE(each.radio);
    mmi_test::scratch_dir dir;
    mmi_test::phone_run run;
    run.knobs = each.knobs;
    run.options = {"-f", dir.file_with("script.txt", kErrorRatio)};
    mmi_test::host_result ran = mmi_test::run_on_phone(run);
    EXPECT_EQ(ran.exit_status, each.exit_status) << ran.err;
    // All three requests arrive in both rows: a missed limit does not keep "testmode off" from
    // being sent.
    ASSERT_EQ(ran.requests.size(), 3U) << ran.err;
    if (each.exit_status == 1) {
      EXPECT_THAT(ran.err, HasSubstr("measurement per: 0.9997 is above its limit <= 0.5"));
    } else {
      EXPECT_THAT(ran.err, Not(HasSubstr("measurement per")));
    }
  }
}

TEST(DerivedMeasurement, AMalformedExpressionIsRefusedBeforeAnythingRuns) {
  struct row {
    const char* expression;
    // Positions count from 1 within the expression alone, so the "$" of "good $ e" is character 6.
    // For an unclosed parenthesis it is the place of the "(", not the end of the text.
    const char* reason;
  };
  // clang-format off
  const row rows[] = {
    {"good $ e",       "\"$\" after a complete value at character 6"},
    {"\"good\"",       "\"\"\" where a value belongs at character 1"},
    {"good / (e",      "\"(\" not closed at character 8"},
    {"e / (good + e",  "\"(\" not closed at character 5"},
    {"root(good)",     "no function named \"root\""},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.expression);
    std::string script =
        "testmode on\nrx 1 report\n  @ good  rx crc ok: ([0-9]+)  >= 0\n"
        "  @ e  rx crc error: ([0-9]+)  >= 0\n  @ per  = " +
        std::string(each.expression) + "  <= 0.5\ntestmode off\n";
    mmi_test::scratch_dir dir;
    std::string path = dir.file_with("script.txt", script);
    mmi_test::phone_run run;
    run.options = {"--trace", "-f", path};
    mmi_test::host_result ran = mmi_test::run_on_phone(run);
    EXPECT_EQ(ran.exit_status, 2);
    // The message quotes the expression verbatim, its own quotation marks unescaped.
    EXPECT_THAT(ran.err, HasSubstr("mmi-host: " + path + ":5: bad expression \"" + each.expression +
                                   "\": " + each.reason));
    EXPECT_EQ(ran.out, "");
    // The valid "testmode on" stands before the bad line, so a host that checked each line only on
    // reaching it would already have sent a request.
    EXPECT_TRUE(ran.requests.empty()) << "a request reached the module";
    EXPECT_TRUE(ran.trace.empty()) << "a command ran";
  }
}

}  // namespace
