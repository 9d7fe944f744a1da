// What a request script says it expects of a request, under the request's
// line:
//   > TEXT   one reply line, exactly TEXT (a lone '>' is an empty line)
//   ~ REGEX  one reply line matching the REGEX as a whole (pattern.h)
//   = pass | = fail | = N   the verdict (0, -1, N)
//   @ NAME  SOURCE  LIMITS  [UNIT]   a measurement (measurement.h)
// No request starts with '>', '~', '=' or '@', so scripts without these
// lines read as they always did.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/run/measurement.h"
#include "tools/run/pattern.h"

namespace mmi {

struct expected_line {
  bool pattern = false;                            // '~' rather than '>'
  std::string text;                                // TEXT or REGEX
  std::shared_ptr<const ::mmi::pattern> compiled;  // for a pattern

  [[nodiscard]] bool matches(const std::string& line) const;
  [[nodiscard]] std::string source() const;  // the script line again: "> TEXT", "~ REGEX"
};

// "retry N after MS" under a request: a failed request runs again, up to N
// more times, MS after the attempt before; the last attempt decides.
struct retry_rule {
  int times = 0;
  int after_ms = 0;
};

struct expectations {
  std::vector<expected_line> lines;  // empty: the replies are not checked
  std::optional<int> verdict;
  std::vector<measurement_rule> measurements;
  std::vector<std::string> source;  // the script lines, as written (trimmed)
  std::optional<retry_rule> retry;  // not an expectation: how to run it, read with them

  [[nodiscard]] bool any() const {
    return !lines.empty() || verdict.has_value() || !measurements.empty();
  }
};

// The lines under one request are bounded, so an endless run of them (a
// generator, a runaway script) is refused instead of read into memory:
// far more than any request's replies, and few enough to check at once.
constexpr std::size_t kMaxExpectationLines = 1000;
constexpr std::size_t kMaxExpectationBytes = std::size_t{1} << 20;

// True when the line (already without its line feed) is an expectation
// line: its first non-blank character is '>', '~', '=' or '@'.
bool is_expectation_line(const std::string& line);

// Adds the expectation line to *into; false with a reason for a malformed
// one (an unknown verdict, a bad regular expression) and for one past the
// bounds above.
bool add_expectation(const std::string& line, expectations* into, std::string* error);

// The received reply lines: the replies concatenated and split at line
// feeds; a final line feed ends the last line and starts no other.
std::vector<std::string> reply_lines(const std::string& replies);

struct check_result {
  bool met = true;
  bool lines_met = true;
  bool verdict_met = true;
};

check_result check(const expectations& expected, const std::vector<std::string>& received,
                   int verdict);

// For people: expected and received lines side by side, a '!' before each
// row that differs. Control characters are shown escaped and trailing
// blanks as U+2423, so neither can hide a difference. The '|' column stays
// in line at any width: an expected text too wide for its column gets a
// line of its own, the received text under the column.
std::string side_by_side(const expectations& expected, const std::vector<std::string>& received,
                         int verdict);

std::string verdict_word(int verdict);

}  // namespace mmi
