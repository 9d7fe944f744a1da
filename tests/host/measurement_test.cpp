// Measurement lines read and judged: every way a value can pass or fail,
// the derived values, the limits file, and the patterns' bounds.
#include "tools/run/measurement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mmi::measurement_result;
using mmi::measurement_rule;
using testing::HasSubstr;

// The WCN receive report as the driver writes it.
const std::vector<std::string> kReport = {
    "wlan0     get_rxpktcnt:9876",
    "          rx crc ok: 9876  rx crc error: 124",
    "          channel: 36  chain: 1  receiving: on",
};

// Reads the lines in order and hands each one the rules read before it, because a derived line may
// read only earlier measurements and a name may not come twice. A refused line fails the test with
// its reason but does not stop it, and its rule is still pushed, so the rules stay in step with
// the lines.
std::vector<measurement_rule> parsed(const std::vector<std::string>& lines) {
  std::vector<measurement_rule> rules;
  for (const std::string& line : lines) {
    measurement_rule rule;
    std::string error;
    EXPECT_TRUE(mmi::parse_measurement(line, rules, &rule, &error)) << line << ": " << error;
    rules.push_back(rule);
  }
  return rules;
}

// One request's lines, its replies and what judging them must give. The entries of script, passed
// and values belong together by index, so a new row needs all three at the same length. A reason
// of "" asks for nothing, since every string contains it.
struct measure_case {
  const char* what;
  std::vector<std::string> script;  // measurement lines of one request
  std::vector<std::string> replies;
  std::vector<bool> passed;         // per measurement
  std::vector<const char*> values;  // value_text of each, "" for none
  const char* reason;               // a part of the first failure's message
};

// GoogleTest finds this overload through the argument's type and prints a case by its name in
// messages, where it would otherwise dump the object's bytes.
void PrintTo(const measure_case& c, std::ostream* os) { *os << c.what; }

class Measure : public testing::TestWithParam<measure_case> {};

TEST_P(Measure, JudgesEachLineAgainstItsLimits) {
  const measure_case& c = GetParam();
  std::vector<measurement_result> results = mmi::measure(parsed(c.script), c.replies);
  // Fatal, unlike the checks in the loop: the loop indexes the case's vectors by the position of a
  // result, and a surplus result would read past their end.
  ASSERT_EQ(results.size(), c.passed.size());
  std::string first_reason;
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(c.script[i]);
    EXPECT_EQ(results[i].passed, c.passed[i]) << results[i].reason;
    // A value out of limits is still reported: the case Below fails and yet carries 9876. Only a
    // line that yields no number has none, as with a missing match, the text "on" or a division by
    // zero. Derived values are checked the same way: 124 / (9876 + 124) gives 0.0124.
    EXPECT_EQ(results[i].value ? mmi::value_text(*results[i].value) : "", c.values[i]);
    // A reason is there exactly when the measurement failed, so neither a silent failure nor a
    // pass with a message gets through.
    EXPECT_EQ(results[i].reason.empty(), results[i].passed);
    // Keeps the earliest message that is not empty. In DerivedFromAMissingValue both lines fail,
    // and the one compared is that of good, not that of twice.
    if (first_reason.empty()) first_reason = results[i].reason;
  }
  EXPECT_THAT(first_reason, HasSubstr(c.reason));
}

// clang-format off
const measure_case kMeasureCases[] = {
  {"InRange",      {"@ rx_good  rx crc ok: ([0-9]+)  >= 9000  packets"}, kReport, {true}, {"9876"}, ""},
  {"Below",        {"@ rx_good  rx crc ok: ([0-9]+)  >= 9900  packets"}, kReport, {false}, {"9876"},
                   "measurement rx_good: 9876 packets is below its limit >= 9900 packets"},
  {"Above",        {"@ rx_err  rx crc error: ([0-9]+)  <= 100"}, kReport, {false}, {"124"},
                   "measurement rx_err: 124 is above its limit <= 100"},
  {"RangeHolds",   {"@ channel  channel: ([0-9]+)  36..36"}, kReport, {true}, {"36"}, ""},
  {"ExactMissed",  {"@ chain  chain: ([0-9]+)  == 2"}, kReport, {false}, {"1"},
                   "measurement chain: 1 is not its limit == 2"},
  {"Missing",      {"@ rssi  rssi: (-?[0-9]+)  >= -70  dBm"}, kReport, {false}, {""},
                   "measurement rssi: no reply line matches \"rssi: (-?[0-9]+)\" (limit >= -70 dBm)"},
  {"NotANumber",   {"@ state  receiving: (\\w+)  == 1"}, kReport, {false}, {""},
                   "measurement state: \"on\" is not a number"},
  {"HexIsNoNumber",{"@ value  v=(\\S+)  >= 0"}, {"v=0x10"}, {false}, {""}, "\"0x10\" is not a number"},
  {"Negative",     {"@ rssi  rssi: (\\S+)  -80..-30  dBm"}, {"rssi: -54"}, {true}, {"-54"}, ""},
  {"Fraction",     {"@ evm  evm: (\\S+)  <= 0.5  dB"}, {"evm: 0.25"}, {true}, {"0.25"}, ""},
  {"Exponent",     {"@ ber  ber: (\\S+)  <= 1e-5"}, {"ber: 2.5E-6"}, {true}, {"2.5e-06"}, ""},
  {"FirstLineWins",{"@ n  count: ([0-9]+)  >= 5"}, {"count: 3", "count: 9"}, {false}, {"3"}, "3 is below"},
  {"TwoOnOneRequest",
                   {"@ rx_good  rx crc ok: ([0-9]+)  >= 9000", "@ rx_err  rx crc error: ([0-9]+)  <= 500"},
                   kReport, {true, true}, {"9876", "124"}, ""},
  {"Derived",      {"@ rx_good  rx crc ok: ([0-9]+)  >= 0", "@ rx_err  rx crc error: ([0-9]+)  >= 0",
                    "@ per  = rx_err / (rx_good + rx_err)  <= 0.02"},
                   kReport, {true, true, true}, {"9876", "124", "0.0124"}, ""},
  {"DerivedOutOfLimits",
                   {"@ good  ok: ([0-9]+)  >= 0", "@ bad  error: ([0-9]+)  >= 0", "@ per  = bad / (good + bad)  <= 0.1"},
                   {"ok: 3", "error: 9997"}, {true, true, false}, {"3", "9997", "0.9997"},
                   "measurement per: 0.9997 is above its limit <= 0.1"},
  {"DerivedDividesByZero",
                   {"@ good  ok: ([0-9]+)  >= 0", "@ bad  error: ([0-9]+)  >= 0", "@ per  = bad / (good + bad)  <= 0.1"},
                   {"ok: 0", "error: 0"}, {true, true, false}, {"0", "0", ""},
                   "measurement per: \"bad / (good + bad)\" has no value (a division by zero)"},
  {"DerivedOutsideItsFunction",
                   {"@ good  ok: ([0-9]+)  >= 0", "@ root  = sqrt(good - 4)  >= 0"},
                   {"ok: 3"}, {true, false}, {"3", ""},
                   "measurement root: \"sqrt(good - 4)\" has no value (sqrt of -1) (limit >= 0)"},
  // Names that are constants elsewhere are the request's measurements.
  {"MeasurementNamedE",
                   {"@ good  ok: ([0-9]+)  >= 0", "@ e  error: ([0-9]+)  >= 0", "@ per  = e / (good + e)  <= 0.5"},
                   {"ok: 3", "error: 9997"}, {true, true, false}, {"3", "9997", "0.9997"},
                   "measurement per: 0.9997 is above its limit <= 0.5"},
  {"MeasurementsNamedPiAndLn2",
                   {"@ pi  a: ([0-9]+)  >= 0", "@ ln2  b: ([0-9]+)  >= 0", "@ sum  = pi + ln2  == 5"},
                   {"a: 2", "b: 3"}, {true, true, true}, {"2", "3", "5"}, ""},
  {"DerivedFromAMissingValue",
                   {"@ good  ok: ([0-9]+)  >= 0", "@ twice  = 2 * good  >= 0"},
                   {"nothing"}, {false, false}, {"", ""}, "no reply line matches"},
  {"TabPartsFields",{"@ n\tcount: ([0-9]+)\t>= 1\tframes"}, {"count: 2"}, {true}, {"2"}, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, Measure, testing::ValuesIn(kMeasureCases),
                         [](const testing::TestParamInfo<measure_case>& info) {
                           // The name becomes the last part of the test's full name, as in
                           // Lines/Measure.JudgesEachLineAgainstItsLimits/Below. GoogleTest needs
                           // it unique within the suite and made of letters and digits, so a row's
                           // name can hold no blanks or dashes.
                           return info.param.what;
                         });

// The table compares only the first failure's message, so the message of a derived line whose
// input is missing is checked here, at the second result.
TEST(Measure, DerivedMissingValueNamesWhatItNeeds) {
  std::vector<measurement_result> results = mmi::measure(
      parsed({"@ good  ok: ([0-9]+)  >= 0", "@ twice  = 2 * good  >= 0"}), {"nothing"});
  ASSERT_EQ(results.size(), 2U);
  EXPECT_THAT(results[1].reason, HasSubstr("\"2 * good\" needs good, which has no value"));
}

// Each row is refused on its own, and the part of the message compared tells which rule refused
// it, so a line turned away for another reason fails the test.
TEST(MeasurementLine, MalformedLinesAreRefusedWithTheirReason) {
  struct row {
    const char* line;
    const char* reason;
  };
  // clang-format off
  const row rows[] = {
    {"@ rx_good rx crc ok: ([0-9]+) >= 900",          "fields parted by two blanks or a tab"},
    {"@ 1st  x: ([0-9]+)  >= 1",                      "must be letters, digits and '_'"},
    {"@ n  x: [0-9]+  >= 1",                          "exactly one group, the value; it has 0"},
    {"@ n  (x): ([0-9]+)  >= 1",                      "exactly one group, the value; it has 2"},
    {"@ n  x: ([0-9]+  >= 1",                         "bad regular expression"},
    {"@ n  x: ([0-9]+)  > 1",                         "limits must be '>= LOW'"},
    {"@ n  x: ([0-9]+)  >= many",                     "limit \"many\" is not a decimal number"},
    {"@ n  x: ([0-9]+)  5..1",                        "the low limit 5 is above the high limit 1"},
    {"@ n  = rx_good * 2  >= 1",                      "reads \"rx_good\", which is no earlier measurement"},
    {"@ n  = 2 * (  >= 1",                            "bad expression \"2 * (\": a value is missing at character 6"},
    {"@ n  = n + 1  >= 1",                            "reads \"n\", which is no earlier measurement"},
    {"@ n  = 2 * pi  >= 1",                           "reads \"pi\", which is no earlier measurement"},
    {"@ n  = nan  >= 1",                              "reads \"nan\", which is no earlier measurement"},
    {"@ n  = 1e400  >= 1",                            "the number 1e400 is out of range at character 1"},
    {"@ n  x: ([0-9]+)  >= 1  unit  more",            "fields parted by two blanks or a tab"},
  };
  // clang-format on
  for (const row& r : rows) {
    measurement_rule rule;
    std::string error;
    // No earlier rules are passed, so every name a derived line reads is unknown here, its own
    // name and pi included. Character positions in expressions count from 1: "2 * (" has five
    // characters, and the value missing after them is at character 6.
    EXPECT_FALSE(mmi::parse_measurement(r.line, {}, &rule, &error)) << r.line;
    EXPECT_THAT(error, HasSubstr(r.reason)) << r.line;
  }
  // A repeated name can only be seen against the rules already read, so this case needs a list
  // with n in it. The second line is well formed and differs in its pattern, which leaves the name
  // as the one ground for refusal.
  std::vector<measurement_rule> first = parsed({"@ n  x: ([0-9]+)  >= 1"});
  measurement_rule again;
  std::string error;
  EXPECT_FALSE(mmi::parse_measurement("@ n  y: ([0-9]+)  >= 1", first, &again, &error));
  EXPECT_THAT(error, HasSubstr("a second measurement named \"n\""));
}

TEST(LimitsFile, OverridesByNameAndRefusesBadLines) {
  std::map<std::string, mmi::limits> limits;
  std::string error;
  // The text mixes what a limits file may hold: a comment, an empty line, a line ending in CR LF,
  // and a tab between name and limits.
  ASSERT_TRUE(mmi::parse_limits_file("# line 3's limits\n\nrx_good >= 9950\r\nper\t<= 0.01\n",
                                     &limits, &error))
      << error;
  // Checked before the lookups below, as operator[] on a map adds an entry for a name it does not
  // find.
  ASSERT_EQ(limits.size(), 2U);
  // The unit is not part of the limits file; the caller gives it when the text is made. An empty
  // unit, as for per, leaves no blank at the end.
  EXPECT_EQ(limits["rx_good"].text("packets"), ">= 9950 packets");
  EXPECT_EQ(limits["per"].text(""), "<= 0.01");

  struct row {
    const char* text;
    const char* error;
  };
  for (const row& r : {row{"rx_good\n", "line 1: a limits line is 'NAME LIMITS'"},
                       row{"a >= 1\nb >= x\n", "line 2: limit \"x\" is not a decimal number"},
                       row{"a >= 1\na <= 2\n", "line 2: a second entry for a"}}) {
    std::map<std::string, mmi::limits> ignored;
    EXPECT_FALSE(mmi::parse_limits_file(r.text, &ignored, &error)) << r.text;
    EXPECT_THAT(error, HasSubstr(r.error));
  }
}

TEST(Decimal, OnlyDecimalNumbersAreValues) {
  struct row {
    const char* text;
    bool number;
  };
  // clang-format off
  for (const row& r : {row{"0", true}, row{"-12", true}, row{"+3.5", true}, row{".5", true}, row{"5.", true},
                       row{"1e3", true}, row{"-2.5E-6", true}, row{"", false}, row{"-", false}, row{".", false},
                       row{"1e", false}, row{"0x10", false}, row{"inf", false}, row{"nan", false},
                       row{"1e999", false}, row{" 1", false}, row{"1 ", false}, row{"1,5", false}}) {
    // clang-format on
    double value = 0;
    // The whole text must be the number. The C library's strtod would skip the blank in " 1", stop
    // early in "1,5" and take "0x10", "inf" and "nan", so a plain call to it would not pass these
    // rows. "1e999" is well formed but too large for a double.
    EXPECT_EQ(mmi::parse_decimal(r.text, &value), r.number) << "\"" << r.text << "\"";
  }
  // The sum of 0.1 and 0.2 as doubles is not the double nearest 0.3, and the text has to show
  // that, with all 17 digits. A whole value such as 900 gets no point and no exponent.
  EXPECT_EQ(mmi::value_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(mmi::value_text(900), "900");
}

// The patterns' own bounds: a hostile pattern is refused or given up on,
// never left to run; the whole-line anchoring cannot be escaped.
TEST(Pattern, AnchoringAndBoundsHold) {
  std::string error;
  // Pasted unchecked into a group that anchors it, this text would close the group early and leave
  // (.*) as an alternative that matches every line. It has to be refused as written, and the
  // offset counts from 0 in the user's text: the stray parenthesis follows the 15 characters of
  // "WIFI on failed!".
  EXPECT_EQ(mmi::pattern::compile("WIFI on failed!)|(.*", &error), nullptr);
  EXPECT_THAT(error, HasSubstr("at offset 15"));

  auto alternation = mmi::pattern::compile("WIFI on failed!|x", &error);
  ASSERT_NE(alternation, nullptr) << error;
  // Each alternative has to cover the whole line by itself. This line shares only its start with
  // the first alternative and is not "x", so neither matches.
  EXPECT_EQ(alternation->matches_whole("WIFI on success!"), mmi::match_result::not_matched);
  EXPECT_EQ(alternation->matches_whole("x"), mmi::match_result::matched);

  // Group numbers are the user's: \1 is the first group written.
  auto repeated = mmi::pattern::compile("(ab)-\\1", &error);
  // If the anchoring added a capturing group, (ab) would become the second group and \1 would
  // point at the enclosing one.
  ASSERT_NE(repeated, nullptr) << error;
  EXPECT_EQ(repeated->matches_whole("ab-ab"), mmi::match_result::matched);

  // One byte over the bound, in a pattern that is otherwise valid, so length alone can refuse it.
  // The message spells out 4096, so a change of kMaxPatternBytes changes the text expected below.
  EXPECT_EQ(mmi::pattern::compile(std::string(mmi::kMaxPatternBytes + 1, 'a'), &error), nullptr);
  EXPECT_THAT(error, HasSubstr("longer than 4096 bytes"));

  // Nested unbounded repeats on a line that does not match: given up on.
  auto nested = mmi::pattern::compile("((.*){1,100}){1,100}x", &error);
  // Either outcome will do: the pattern is refused when compiled, or it compiles and matching
  // gives up. The line is 5000 times "a" with no "x", so no split of it among the repeats can
  // succeed. Giving up is a result of its own, so it is not mistaken for a line that does not
  // match.
  if (nested != nullptr) {
    EXPECT_EQ(nested->matches_whole(std::string(5000, 'a')), mmi::match_result::too_costly);
  } else {
    EXPECT_THAT(error, HasSubstr("at offset"));
  }
  auto wide = mmi::pattern::compile(".{1,32767}", &error);
  // A large repeat count alone is no ground for refusal: this pattern must compile and match a
  // line of eight characters.
  ASSERT_NE(wide, nullptr) << error;
  EXPECT_EQ(wide->matches_whole("any line"), mmi::match_result::matched);
}

}  // namespace
