// Derived measurements' arithmetic: precedence and associativity, the
// names it reads (a measurement named like a constant is that measurement),
// its functions, the values it has none for, and the texts it refuses.
#include "tools/run/expression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAreArray;

// One expression with its expected outcome, either a value or a fault. Names and values pair up by
// position, so the order of names decides the result: 124 and 9876 for rx_err and rx_good give 124
// / 10000 = 0.0124, and swapped they would give 0.9876.
struct value_case {
  const char* text;
  std::vector<std::string> names;  // as names() gives them
  std::vector<double> values;      // given to those names
  double value;                    // when fault is empty
  // Compared as a whole text, including the operands it quotes, as in "-8 ^ 0.5". When it is not
  // empty, the value beside it is a filler and is not compared.
  const char* fault;               // why there is no value, else ""
};

// clang-format off
const value_case kValueCases[] = {
  {"1 + 2 * 3",              {},               {},             7,      ""},
  {"(1 + 2) * 3",            {},               {},             9,      ""},
  {"10 - 4 - 3",             {},               {},             3,      ""},  // left to right
  {"8 / 4 / 2",              {},               {},             1,      ""},
  {"2 ^ 3 ^ 2",              {},               {},             512,    ""},  // right to left
  {"-2 ^ 2",                 {},               {},             -4,     ""},  // the sign binds less
  {"2 ^ -1",                 {},               {},             0.5,    ""},
  {"- -3 * -2",              {},               {},             -6,     ""},
  {"\t.5 + 5. + 1e-3 * 1E3", {},               {},             6.5,    ""},
  {"rx_err / (rx_good + rx_err)", {"rx_err", "rx_good"}, {124, 9876}, 0.0124, ""},
  {"b * a + b",              {"b", "a"},       {3, 4},         15,     ""},  // each name once
  // Names that are constants elsewhere are measurements here.
  {"e / (good + e)",         {"e", "good"},    {9997, 3},      0.9997, ""},
  {"pi * 2 + E",             {"pi", "E"},      {5, 1},         11,     ""},
  {"ln2 + ln10 + log2e + log10e + pi_2 + pi_4 + sqrt2 + sqrt1_2",
                             {"ln2", "ln10", "log2e", "log10e", "pi_2", "pi_4", "sqrt2", "sqrt1_2"},
                             {1, 2, 3, 4, 5, 6, 7, 8},         36,     ""},
  {"nan + inf",              {"nan", "inf"},   {1, 2},         3,      ""},
  // A function's name alone is a measurement; with '(' it is the function.
  {"log + log(x)",           {"log", "x"},     {2, 1},         2,      ""},
  {"sqrt(x) + abs(1 - x)",   {"x"},            {16},           19,     ""},
  {"exp(0) + log10(1000)",   {},               {},             4,      ""},
  {"max(a, b) - min(a, b)",  {"a", "b"},       {3, 10},        7,      ""},
  {"2 * log(e)",             {"e"},            {1},            0,      ""},
  // No value: today's division by zero, and every other way to none.
  {"bad / (good + bad)",     {"bad", "good"},  {0, 0},         0,      "a division by zero"},
  {"1 / (x - x)",            {"x"},            {7},            0,      "a division by zero"},
  {"sqrt(x)",                {"x"},            {-1},           0,      "sqrt of -1"},
  {"log(x)",                 {"x"},            {0},            0,      "log of 0"},
  {"x ^ 0.5",                {"x"},            {-8},           0,      "-8 ^ 0.5"},
  {"0 ^ -1",                 {},               {},             0,      "0 ^ -1"},
  {"x * x",                  {"x"},            {1e200},        0,      "an overflow"},
  {"exp(x)",                 {"x"},            {1000},         0,      "exp of 1000"},
};
// clang-format on

TEST(Expression, WorksOutItsValueOrSaysWhyItHasNone) {
  // The rows are chosen so that a wrong reading changes the number. "2 ^ 3 ^ 2" is 2 ^ 9 = 512,
  // where left to right would give 64. "e / (good + e)" with 9997 and 3 is 0.9997, where Euler's
  // number for e would give about 0.475.
  for (const value_case& c : kValueCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::unique_ptr<mmi::expression> parsed = mmi::expression::parse(c.text, &error);
    // The parsed pointer is dereferenced below, so a text that fails to parse ends the test here
    // and the later rows are not run.
    ASSERT_NE(parsed, nullptr) << error;
    EXPECT_EQ(parsed->text(), c.text);
    // Order counts in this match: names come in order of first appearance and without repeats, so
    // "b * a + b" gives b, a.
    EXPECT_THAT(parsed->names(), ElementsAreArray(c.names));
    // Values are handed over in the order of names(): for "b * a + b", 3 goes to b and 4 to a,
    // giving 3 * 4 + 3 = 15.
    mmi::evaluation result = parsed->evaluate(c.values);
    EXPECT_EQ(result.fault, c.fault);
    if (*c.fault == '\0') {
      ASSERT_TRUE(result.value);
      // Allows for the last bits of rounding, since results such as 0.0124 have no exact binary
      // form.
      EXPECT_DOUBLE_EQ(*result.value, c.value);
    } else {
      // The value is read for the message only when the check fails, which is when there is one to
      // read.
      EXPECT_FALSE(result.value) << *result.value;
    }
  }
}

// Characters are counted from 1, and a missing value is placed one past the end: "1 +" has three
// characters and reports 4. An unclosed "(" is reported where it opened, so in "x * (y - (1)" the
// only ")" closes the inner one and the outer, at 5, is named. In "2e" no exponent digits follow,
// so the number ends at 2 and the "e" is left over.
TEST(Expression, RefusesAMalformedTextNamingWhereAndWhy) {
  struct row {
    // A std::string, unlike the text of value_case, because the deep rows are put together at run
    // time.
    std::string text;
    const char* error;
  };
  // clang-format off
  const row rows[] = {
    {"",               "a value is missing at character 1"},
    {"2 * (",          "a value is missing at character 6"},
    {"1 +",            "a value is missing at character 4"},
    {"(1 + 2",         "\"(\" not closed at character 1"},
    {"x * (y - (1)",   "\"(\" not closed at character 5"},
    {"1 2",            "\"2\" after a complete value at character 3"},
    {"a $ b",          "\"$\" after a complete value at character 3"},
    {"2e",             "\"e\" after a complete value at character 2"},  // no implied product
    {"0x10",           "\"x\" after a complete value at character 2"},
    {"(1))",           "\")\" after a complete value at character 4"},
    {"* 2",            "\"*\" where a value belongs at character 1"},
    {"\"a\"",          "\"\"\" where a value belongs at character 1"},
    {".",              "\".\" where a value belongs at character 1"},
    {"+1",             "\"+\" where a value belongs at character 1"},
    {"1e400 * x",      "the number 1e400 is out of range at character 1"},
    {"x + foo(1)",     "no function named \"foo\" (there are abs, exp, log, log10, max, min, sqrt) at character 5"},
    {"sqrt(1, 2)",     "sqrt takes 1 value, given 2 at character 1"},
    {"1 + max(1)",     "max takes 2 values, given 1 at character 5"},
    {"sqrt(x",         "\"(\" not closed at character 5"},
    {"max(,1)",        "\",\" where a value belongs at character 5"},
    {std::string(101, '(') + "1" + std::string(101, ')'), "nested more than 100 deep at character 102"},
    {std::string(101, '-') + "1", "nested more than 100 deep at character 102"},
  };
  // clang-format on
  for (const row& r : rows) {
    std::string error;
    EXPECT_EQ(mmi::expression::parse(r.text, &error), nullptr) << r.text;
    EXPECT_EQ(error, r.error) << r.text;
  }
  std::string error;
  // The limit is inclusive: 100 levels parse, while the rows above refuse 101 at character 102,
  // just after the last opener. Signs are tried as well as parentheses because a run of them nests
  // just the same.
  for (const std::string& deepest :
       {std::string(100, '(') + "1" + std::string(100, ')'), std::string(100, '-') + "1"}) {
    EXPECT_NE(mmi::expression::parse(deepest, &error), nullptr) << error;
  }
}

}  // namespace
