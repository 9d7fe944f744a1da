// The host side's C libraries link and work in this build (native, sanitized
// or ARM under emulation): a whole-line pattern with a group and a match
// limit through PCRE2.
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(const std::string& pattern, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &error, &offset, nullptr));
  EXPECT_TRUE(code) << "pattern " << pattern << ": error " << error << " at " << offset;
  return code;
}

// pcre2_match's result: the number of groups set, or a negative error.
int match(const Code& code, const std::string& subject, pcre2_match_context* context,
          std::string* first_group) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                           0, 0, data.get(), context);
  if (result > 1 && first_group) {
    PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    *first_group = subject.substr(offsets[2], offsets[3] - offsets[2]);
  }
  return result;
}

TEST(HostLibraries, Pcre2MatchesAWholeLineAndTakesItsGroup) {
  Code code = compile("rx crc ok: ([0-9]+)", PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  ASSERT_TRUE(code);
  struct Case {
    const char* line;
    std::optional<std::string> count;
  };
  // clang-format off
  const Case cases[] = {
    {"rx crc ok: 1234",      "1234"},
    {"rx crc ok: 0",         "0"},
    {"rx crc ok: 12 frames", std::nullopt},  // the pattern must reach the line's end
    {"> rx crc ok: 12",      std::nullopt},  // and start at its start
    {"rx crc ok: ",          std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string group;
    int result = match(code, c.line, nullptr, &group);
    if (c.count) {
      EXPECT_EQ(result, 2) << c.line;
      EXPECT_EQ(group, *c.count) << c.line;
    } else {
      EXPECT_EQ(result, PCRE2_ERROR_NOMATCH) << c.line;
    }
  }
}

TEST(HostLibraries, Pcre2MatchLimitStopsARunawayPattern) {
  // Nested repeats against a line that fails at its end: exponential
  // backtracking, cut off by the match limit instead of running on.
  Code code = compile("(a+)+$", 0);
  ASSERT_TRUE(code);
  std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_create(nullptr));
  ASSERT_TRUE(context);
  ASSERT_EQ(pcre2_set_match_limit(context.get(), 10000), 0);
  const std::string line = std::string(40, 'a') + "!";
  EXPECT_EQ(match(code, line, context.get(), nullptr), PCRE2_ERROR_MATCHLIMIT);
  EXPECT_EQ(match(code, std::string(40, 'a'), context.get(), nullptr), 2);
}

}  // namespace
