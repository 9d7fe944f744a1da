// What a script's expectation lines mean: how they parse, how replies are
// taken as lines, when they match, and the side-by-side table a person
// reads when they do not.
#include "tools/run/expectations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// Feeds the lines one after another into a single expectations object, so they build on each
// other: two "=" lines in one list would make the second be refused. A refusal is only an EXPECT,
// so the loop goes on and the caller gets whatever was taken.
mmi::expectations parsed(const std::vector<std::string>& lines) {
  mmi::expectations expected;
  for (const std::string& line : lines) {
    std::string error;
    EXPECT_TRUE(mmi::add_expectation(line, &expected, &error)) << line << ": " << error;
  }
  return expected;
}

TEST(Expectations, LinesParseAsWritten) {
  mmi::expectations expected =
      parsed({"  > WIFI on success!", ">", "\t~ count: [0-9]+", "  > trailing  ", "  = fail"});
  // Five lines go in but four come out here, because "= fail" sets the verdict instead of adding a
  // line. It is an ASSERT since the checks below index up to lines[3].
  ASSERT_EQ(expected.lines.size(), 4U);
  EXPECT_FALSE(expected.lines[0].pattern);
  EXPECT_EQ(expected.lines[0].text, "WIFI on success!");
  EXPECT_EQ(expected.lines[1].text, "");  // a lone '>' is an empty line
  EXPECT_TRUE(expected.lines[2].pattern);
  EXPECT_EQ(expected.lines[3].text, "trailing  ");  // trailing blanks are part of TEXT
  EXPECT_EQ(expected.verdict, -1);
  // The source is trimmed at both ends, while the text keeps its trailing blanks: "  > trailing  "
  // gives the source "> trailing" but the text "trailing  ". Matching therefore cannot be rebuilt
  // from the source.
  EXPECT_THAT(expected.source,
              ElementsAre("> WIFI on success!", ">", "~ count: [0-9]+", "> trailing", "= fail"));
}

TEST(Expectations, VerdictsAndRefusals) {
  struct row {
    const char* line;
    bool taken;
    // Compared only when taken is true; in refused rows the 0 is a filler. The lowest int is
    // written -2147483647 - 1 because 2147483648 by itself does not fit an int.
    int verdict;
  };
  // clang-format off
  const row rows[] = {
    {"= pass", true, 0},      {"= fail", true, -1},          {"=  7 ", true, 7},
    {"= -2147483648", true, -2147483647 - 1},                {"= 2147483648", false, 0},
    {"= maybe", false, 0},    {"=", false, 0},               {"~ a(b", false, 0},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.line);
    mmi::expectations expected;
    std::string error;
    EXPECT_EQ(mmi::add_expectation(each.line, &expected, &error), each.taken) << error;
    if (each.taken) {
      EXPECT_EQ(expected.verdict, each.verdict);
    }
  }
  // Repeating the same verdict is refused too, so it is the count that matters, not whether the
  // two disagree.
  mmi::expectations twice = parsed({"= pass"});
  std::string error;
  EXPECT_FALSE(mmi::add_expectation("= pass", &twice, &error));
  EXPECT_EQ(error, "a second expected verdict");
}

// A newline ends a line, it does not separate two: "a\n\nb\n" is three lines, not four. No reply
// at all and a single empty line stay distinct, which a lone ">" depends on.
TEST(Expectations, RepliesAreTakenAsLines) {
  EXPECT_THAT(mmi::reply_lines("a\n\nb\n"), ElementsAre("a", "", "b"));
  EXPECT_THAT(mmi::reply_lines("a\nb"), ElementsAre("a", "b"));
  EXPECT_THAT(mmi::reply_lines(""), ElementsAre());
  EXPECT_THAT(mmi::reply_lines("\n"), ElementsAre(""));
}

TEST(Expectations, MatchOneForOneInOrderAndNumber) {
  struct row {
    std::vector<std::string> expected;
    std::vector<std::string> received;
    int verdict;
    // Judged apart from verdict_met, so a wrong line does not hide a right verdict. A script that
    // states no lines accepts any reply, but once it states one, the numbers must agree: "> a" and
    // ">" against "a" alone fails for the missing empty line.
    bool lines_met;
    bool verdict_met;
  };
  // clang-format off
  const row rows[] = {
    {{"> a", "> b"},          {"a", "b"},           0, true,  true},
    {{"> a", "> b"},          {"b", "a"},           0, false, true},
    {{"> a"},                 {"a", "b"},           0, false, true},
    {{"> a", ">"},            {"a"},                0, false, true},
    {{"~ count: [1-9][0-9]*"}, {"count: 17"},       0, true,  true},
    {{"~ count: [1-9][0-9]*"}, {"count: 0"},        0, false, true},
    {{"~ ab"},                {"xab"},              0, false, true},  // the whole line
    {{"= fail"},              {"anything"},        -1, true,  true},  // only the verdict
    {{"= pass"},              {},                  -1, true,  false},
    {{},                      {"anything"},        -1, true,  true},  // nothing stated
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(::testing::PrintToString(each.expected) + " vs " +
                 ::testing::PrintToString(each.received));
    mmi::check_result got = mmi::check(parsed(each.expected), each.received, each.verdict);
    EXPECT_EQ(got.lines_met, each.lines_met);
    EXPECT_EQ(got.verdict_met, each.verdict_met);
    EXPECT_EQ(got.met, each.lines_met && each.verdict_met);
  }
}

// Only the differing rows get "!", and the column is as wide as its widest cell here. A tab in a
// reply is printed as a backslash and "t", and the verdict -1 is shown as "verdict fail".
TEST(Expectations, SideBySideMarksEachRowThatDiffers) {
  mmi::expectations expected =
      parsed({"~ wifi scan ap count: [1-9][0-9]*", ">", "> WIFI test success!", "= pass"});
  EXPECT_EQ(mmi::side_by_side(expected, {"wifi scan ap count: 0", "", "WIFI test\tfailed!"}, -1),
            "    expected                          | received\n"
            "  ! ~ wifi scan ap count: [1-9][0-9]* | wifi scan ap count: 0\n"
            "    >                                 | \n"
            "  ! > WIFI test success!              | WIFI test\\tfailed!\n"
            "  ! = pass                            | verdict fail\n");
  // A reply line beyond the expected ones gets a row of its own against "(nothing)". No verdict
  // row appears, because none was expected.
  EXPECT_EQ(mmi::side_by_side(parsed({"> a"}), {"a", "b"}, 0),
            "    expected  | received\n"
            "    > a       | a\n"
            "  ! (nothing) | b\n");
}

TEST(Expectations, SideBySideStaysInLineAndShowsWhatHides) {
  // At 62 characters this row is kept out of the column's width, which stays at the 8 of
  // "expected". Its reply moves to the next line, under the same '|', and it has no "!" because
  // the two sides agree.
  const std::string wide = "> " + std::string(60, 'w');
  // A trailing blank, a control character, a row wider than the column and
  // one with multi-byte characters: the '|' stays in one column.
  std::string table = mmi::side_by_side(parsed({"> on ", wide, "> \u00e9t\u00e9", "> x"}),
                                        {"on", std::string(60, 'w'), "\u00e9t\u00e9", "x\x01"}, 0);
  EXPECT_EQ(table,
            "    expected | received\n"
            "  ! > on\u2423    | on\n"
            "    " +
                wide +
                "\n"
                "             | " +
                std::string(60, 'w') +
                "\n"
                "    > \u00e9t\u00e9    | \u00e9t\u00e9\n"
                "  ! > x      | x\\x01\n");
}

}  // namespace
