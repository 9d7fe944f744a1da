/*
 * Turns the text of measurement lines into rules, and later runs those rules against reply lines
 * to get a pass or a failure with its reason. Parsing fills one rule at a time and needs the rules
 * already parsed for the request, because names must be unique there and an expression may read
 * just those. Measuring walks the rules in the same order and hands the results so far to each
 * derived value. Parsers return false with a reason in *error, while a measurement that can't be
 * made becomes a failed result. No state is kept between calls.
 */
#include "tools/run/measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "records/limits_text.h"

namespace mmi {

namespace {

// The blank belongs to the mark, so a pattern that merely begins with an equals sign, such as
// "=(\d+)", stays a regular expression.
constexpr char kDerivedMark[] = "= ";
// A derived value's expression: longer ones are no measurement a line needs.
constexpr std::size_t kMaxExpressionBytes = 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The fields of a measurement line after its mark: parted by a tab or by
// two or more blanks.
std::vector<std::string> fields_of(const std::string& text) {
  // Blanks before the first field part nothing, and blanks at the end are dropped. For " rx  got
  // (\d+)  >= 5" the fields are "rx", "got (\d+)" and ">= 5": the single blank after "got" stays
  // in its field. No field is ever empty, so two tabs in a row count as one parting.
  std::vector<std::string> fields;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_blank(text[i])) {
      field += text[i++];
      continue;
    }
    std::size_t run_end = text.find_first_not_of(" \t", i);
    if (run_end == std::string::npos) run_end = text.size();
    // A search for a tab that finds none gives npos, which is never below run_end, so that test
    // holds just when the tab lies inside this run of blanks.
    bool parts =
        run_end - i >= 2 || text.find('\t', i) < run_end || field.empty() || run_end == text.size();
    // The run is a single space between two characters of one field, so it is kept as text.
    if (!parts) {
      field += text[i];
    } else if (!field.empty()) {
      fields.push_back(field);
      field.clear();
    }
    i = run_end;
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// The ranges are spelled out so that the locale has no say in what a letter is. A leading digit is
// refused because an expression would read it as the start of a number.
bool valid_name(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string trimmed(const std::string& text) {
  std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  std::size_t to = text.find_last_not_of(" \t");
  return text.substr(from, to - from + 1);
}

// Fills into->derivation on success and leaves *into alone on failure.
bool parse_expression(const std::string& text, const std::vector<measurement_rule>& earlier,
                      measurement_rule* into, std::string* error) {
  if (text.size() > kMaxExpressionBytes) {
    *error = "the expression is longer than " + std::to_string(kMaxExpressionBytes) + " bytes";
    return false;
  }
  std::string reason;
  std::unique_ptr<expression> parsed = expression::parse(text, &reason);
  if (!parsed) {
    *error = "bad expression \"" + text + "\": " + reason;
    return false;
  }
  // Reading just the earlier rules rules out cycles and self-reference: the rule being parsed is
  // not in the list yet. It also lets one pass in order work out every value.
  for (const std::string& name : parsed->names()) {
    bool known = std::any_of(earlier.begin(), earlier.end(),
                             [&](const measurement_rule& m) { return m.name == name; });
    if (!known) {
      *error =
          "the expression reads \"" + name + "\", which is no earlier measurement of this request";
      return false;
    }
  }
  into->derivation = std::move(parsed);
  return true;
}

// Used once there is a number. The result keeps its value even when it is out of limits, so a
// later derived measurement can still read it.
measurement_result judged(const measurement_rule& rule, double value) {
  measurement_result result{rule.name, value, rule.unit, rule.bounds, true, ""};
  if (rule.bounds.holds(value)) return result;
  result.passed = false;
  std::string shown = value_text(value) + (rule.unit.empty() ? "" : " " + rule.unit);
  // For limits 0..5 and a value of 7, the low test does not hold, so the text says "is above". An
  // exact limit is asked about first, since it sets low and high as well and would otherwise read
  // as below or above.
  std::string where = rule.bounds.exact                             ? "is not"
                      : rule.bounds.low && value < *rule.bounds.low ? "is below"
                                                                    : "is above";
  result.reason = "measurement " + rule.name + ": " + shown + " " + where + " its limit " +
                  rule.bounds.text(rule.unit);
  return result;
}

// The result for a measurement without a number. Its empty value is what makes the derived
// measurements that read it fail in turn.
measurement_result failed(const measurement_rule& rule, const std::string& why) {
  return {rule.name,
          std::nullopt,
          rule.unit,
          rule.bounds,
          false,
          "measurement " + rule.name + ": " + why + " (limit " + rule.bounds.text(rule.unit) + ")"};
}

}  // namespace

std::string limits::text(const std::string& unit) const {
  std::optional<std::string> low_text;
  std::optional<std::string> high_text;
  if (low) low_text = value_text(*low);
  if (high) high_text = value_text(*high);
  return records::limits_text(low_text, high_text, exact) + (unit.empty() ? "" : " " + unit);
}

// A missing limit never fails a value, so bounds with neither end accept every number.
bool limits::holds(double value) const {
  return (!low || value >= *low) && (!high || value <= *high);
}

bool is_measurement_line(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && line[at] == kMeasurementMark;
}

// Checks the whole text by hand before converting, because strtod alone would also take leading
// blanks, hexadecimal, "inf", "nan" and trailing text. "5." and ".5" pass; ".", "1e" and " 5" do
// not. *value is written on success only.
bool parse_decimal(const std::string& text, double* value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != text.size()) return false;
  double parsed = std::strtod(text.c_str(), nullptr);
  // Well-formed text can still be too large for a double: "1e999" converts to infinity and is
  // refused here.
  if (!std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

std::string value_text(double value) {
  char text[40];
  // Whole counts as they are written, never "9e+03".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Tries ever more digits until the text reads back as the same double: 0.05 stops at one digit,
  // 0.125 at three. Seventeen significant digits are enough for any finite double, so the loop
  // ends with an exact text.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

bool parse_limits(const std::string& text, limits* into, std::string* error) {
  std::string limit = trimmed(text);
  limits parsed;
  // Reports a bad number itself, so the callers below just return false.
  auto number = [&](const std::string& word, double* value) {
    if (parse_decimal(trimmed(word), value)) return true;
    *error = "limit \"" + trimmed(word) + "\" is not a decimal number";
    return false;
  };
  // Each of the marks is two characters.
  constexpr std::size_t kMark = sizeof records::kAtLeast - 1;
  double value = 0;
  if (limit.rfind(records::kAtLeast, 0) == 0) {
    if (!number(limit.substr(kMark), &value)) return false;
    parsed.low = value;
  } else if (limit.rfind(records::kAtMost, 0) == 0) {
    if (!number(limit.substr(kMark), &value)) return false;
    parsed.high = value;
  } else if (limit.rfind(records::kExactly, 0) == 0) {
    if (!number(limit.substr(kMark), &value)) return false;
    // Setting both ends lets limits::holds work without a case for exact limits; the flag matters
    // for the wording.
    parsed.low = parsed.high = value;
    parsed.exact = true;
  } else if (std::size_t dots = limit.find(records::kBetween); dots != std::string::npos) {
    double high = 0;
    // For "1..5" the dots are at 1, so the low text is "1" and the high text starts at 3. The low
    // end is checked first, and its error is the one reported when both are bad. Equal ends are
    // allowed.
    if (!number(limit.substr(0, dots), &value) || !number(limit.substr(dots + kMark), &high))
      return false;
    if (value > high) {
      *error =
          "the low limit " + value_text(value) + " is above the high limit " + value_text(high);
      return false;
    }
    parsed.low = value;
    parsed.high = high;
  } else {
    *error = "limits must be '>= LOW', '<= HIGH', 'LOW..HIGH' or '== VALUE', got \"" + limit + "\"";
    return false;
  }
  *into = parsed;
  return true;
}

bool parse_measurement(const std::string& line, const std::vector<measurement_rule>& earlier,
                       measurement_rule* into, std::string* error) {
  // The line must have passed is_measurement_line: its first non-blank character is dropped here
  // without being looked at.
  std::size_t at = line.find_first_not_of(" \t");
  std::vector<std::string> fields = fields_of(line.substr(at + 1));
  if (fields.size() < 3 || fields.size() > 4) {
    *error =
        "a measurement is '@ NAME  SOURCE  LIMITS  [UNIT]', its fields parted by two blanks or a "
        "tab";
    return false;
  }
  measurement_rule rule;
  rule.name = fields[0];
  if (!valid_name(rule.name)) {
    *error = "measurement name \"" + rule.name +
             "\" must be letters, digits and '_', not starting with a digit";
    return false;
  }
  if (std::any_of(earlier.begin(), earlier.end(),
                  [&](const measurement_rule& m) { return m.name == rule.name; })) {
    *error = "a second measurement named \"" + rule.name + "\" on this request";
    return false;
  }
  const std::string& source = fields[1];
  // A lone "=" is taken as a derived value with an empty expression, not as a pattern that matches
  // an equals sign.
  if (source.rfind(kDerivedMark, 0) == 0 || source == "=") {
    if (!parse_expression(trimmed(source.substr(1)), earlier, &rule, error)) return false;
  } else {
    std::string reason;
    std::unique_ptr<pattern> compiled = pattern::compile(source, &reason);
    if (!compiled) {
      *error = "bad regular expression \"" + source + "\": " + reason;
      return false;
    }
    // Only the first group is read when measuring. Groups written "(?:...)" do not capture and so
    // do not count.
    if (compiled->groups() != 1) {
      *error =
          "the measurement's regular expression must have exactly one group, the value; it has " +
          std::to_string(compiled->groups());
      return false;
    }
    rule.source = std::move(compiled);
  }
  // By now exactly one of rule.source and rule.derivation is set, which measure relies on to
  // choose between them.
  if (!parse_limits(fields[2], &rule.bounds, error)) return false;
  if (fields.size() == 4) rule.unit = fields[3];
  *into = std::move(rule);
  return true;
}

namespace {

// A value read out of the reply lines by the measurement's pattern.
measurement_result read_out(const measurement_rule& rule,
                            const std::vector<std::string>& reply_lines) {
  std::string group;
  bool too_costly = false;
  for (const std::string& line : reply_lines) {
    match_result match = rule.source->first_group(line, &group);
    // The first matching line decides, even if its group is no number; later lines are not tried.
    if (match == match_result::matched) {
      double value = 0;
      if (parse_decimal(group, &value)) return judged(rule, value);
      return failed(rule, "\"" + group + "\" is not a number");
    }
    // A line that cost too much does not stop the search, as a later one may still match. It only
    // changes the reason given when none does.
    too_costly = too_costly || match == match_result::too_costly;
  }
  std::string why =
      too_costly ? "matching took more than its bound of effort" : "no reply line matches";
  return failed(rule, why + " \"" + rule.source->source() + "\"");
}

// A value worked out from the request's earlier measurements.
measurement_result derived(const measurement_rule& rule,
                           const std::vector<measurement_result>& earlier) {
  const std::string& text = rule.derivation->text();
  std::vector<double> values;
  values.reserve(rule.derivation->names().size());
  // Values are gathered in the order of names(), which is how evaluate pairs them with the names.
  for (const std::string& name : rule.derivation->names()) {
    auto it = std::find_if(earlier.begin(), earlier.end(),
                           [&](const measurement_result& r) { return r.name == name; });
    if (it == earlier.end() || !it->value) {
      return failed(rule, "\"" + text + "\" needs " + name + ", which has no value");
    }
    values.push_back(*it->value);
  }
  evaluation worked_out = rule.derivation->evaluate(values);
  if (!worked_out.value) {
    return failed(rule, "\"" + text + "\" has no value (" + worked_out.fault + ")");
  }
  return judged(rule, *worked_out.value);
}

}  // namespace

std::vector<measurement_result> measure(const std::vector<measurement_rule>& rules,
                                        const std::vector<std::string>& reply_lines) {
  std::vector<measurement_result> results;
  results.reserve(rules.size());
  for (const measurement_rule& rule : rules) {
    // results holds just the rules before this one, so it serves as the earlier measurements. One
    // result is added per rule, failed or not, which keeps both lists in step.
    results.push_back(rule.source ? read_out(rule, reply_lines) : derived(rule, results));
  }
  return results;
}

bool parse_limits_file(const std::string& text, std::map<std::string, limits>* into,
                       std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines are counted too, so the number in an error is the line's place in the text.
    ++number;
    // getline leaves the carriage return of a CRLF line end in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string entry = trimmed(line);
    // A '#' starts a comment only as the first non-blank character; after the limits it would be
    // part of a bad number.
    if (entry.empty() || entry[0] == '#') continue;
    // One blank is enough to end the name here, unlike the fields of a measurement line.
    std::size_t blank = entry.find_first_of(" \t");
    std::string name = entry.substr(0, blank);
    std::string reason;
    limits parsed;
    if (blank == std::string::npos || !valid_name(name)) {
      reason = "a limits line is 'NAME LIMITS', e.g. 'rx_good >= 950'";
    } else if (into->count(name) != 0) {
      reason = "a second entry for " + name;
    } else if (parse_limits(entry.substr(blank), &parsed, &reason)) {
      (*into)[name] = parsed;
      continue;
    }
    *error = "line " + std::to_string(number) + ": " + reason;
    // Entries from the lines before the bad one stay in *into.
    return false;
  }
  return true;
}

}  // namespace mmi
