// Measurements with limits: a line under a request that reads a number out
// of the request's replies (or works it out from the request's earlier
// measurements) and holds it against a low and/or a high limit.
//
//   @ NAME  SOURCE  LIMITS  [UNIT]
//
// Fields are parted by two or more blanks or by a tab, so that a pattern
// may hold single blanks.
//   NAME    letters, digits and '_', not starting with a digit
//   SOURCE  a regular expression with one group, searched in the reply
//           lines in order (the first line with a match counts, the group
//           is the value); or '= EXPRESSION' of earlier measurements of the
//           request: '= rx_err / (rx_good + rx_err)'
//   LIMITS  '>= LOW', '<= HIGH', 'LOW..HIGH' (both inclusive) or '== VALUE'
//   UNIT    any text, shown with the value
// Values are decimal numbers: a sign, a fraction and an exponent are
// allowed ("-42", "0.5", "1e-3"); hexadecimal, "inf" and "nan" are not.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/run/expression.h"
#include "tools/run/pattern.h"

namespace mmi {

struct limits {
  std::optional<double> low;   // inclusive
  std::optional<double> high;  // inclusive
  bool exact = false;          // low == high, written '== VALUE'

  [[nodiscard]] std::string text(
      const std::string& unit) const;  // ">= 900 packets", "0..5", "== 1"
  [[nodiscard]] bool holds(double value) const;
};

// One measurement line of a script.
struct measurement_rule {
  std::string name;
  std::shared_ptr<const pattern> source;         // null for a derived value
  std::shared_ptr<const expression> derivation;  // a derived value's arithmetic
  limits bounds;
  std::string unit;
};

// What a measurement gave on one request.
struct measurement_result {
  std::string name;
  std::optional<double> value;  // none when not found, not a number, not computable
  std::string unit;
  limits bounds;
  bool passed = false;
  std::string reason;  // why it failed; empty when it passed
};

// The measurement line's mark: its first non-blank character.
constexpr char kMeasurementMark = '@';

bool is_measurement_line(const std::string& line);

// Parses a measurement line. `earlier` are the request's measurements above
// it, which a derived value may read. False with a reason for a malformed
// line (bad name, a name used twice, a pattern without exactly one group,
// a bad expression or one naming no earlier measurement, bad limits).
bool parse_measurement(const std::string& line, const std::vector<measurement_rule>& earlier,
                       measurement_rule* into, std::string* error);

// Parses LIMITS text ('>= 900', '<= 0.05', '1..5', '== 0').
bool parse_limits(const std::string& text, limits* into, std::string* error);

// A decimal number as the measurement lines and the replies write them.
bool parse_decimal(const std::string& text, double* value);

// The shortest text that reads back as the same value: "900", "0.0003".
std::string value_text(double value);

// Every measurement of a request, in order, against its reply lines.
std::vector<measurement_result> measure(const std::vector<measurement_rule>& rules,
                                        const std::vector<std::string>& reply_lines);

// A limits file: 'NAME LIMITS' lines ('rx_good >= 950'); blank lines and
// '#' comments skipped. False with "line N: reason" for a bad line.
bool parse_limits_file(const std::string& text, std::map<std::string, limits>* into,
                       std::string* error);

}  // namespace mmi
