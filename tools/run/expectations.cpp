/*
 * Reads the expectation lines of a request script, compares them with what came back and lays the
 * two out for people. add_expectation() fills an expectations object line by line, reply_lines()
 * cuts the replies into lines, check() gives the yes or no and side_by_side() the table. The last
 * two both compare through expected_line::matches(), so the rows marked as different agree with
 * the result.
 */
#include "tools/run/expectations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/record_escape.h"

namespace mmi {

namespace {

std::size_t first_non_blank(const std::string& line) { return line.find_first_not_of(" \t"); }

bool parse_verdict(const std::string& word, int* verdict) {
  if (word == "pass" || word == "fail") {
    *verdict = word == "pass" ? 0 : -1;
    return true;
  }
  // strtoll() would leave end at the terminator for an empty word too, and a bare = could then
  // read as verdict 0.
  if (word.empty()) return false;
  char* end = nullptr;
  // long long: a 32-bit long saturates ("= 2147483648" would read as INT_MAX).
  errno = 0;
  long long value = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < -2147483647LL - 1 || value > 2147483647LL) return false;
  *verdict = static_cast<int>(value);
  return true;
}

std::string trimmed_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

bool expected_line::matches(const std::string& line) const {
  if (!pattern) return line == text;
  // A match that would cost more than its bound counts as none.
  return compiled->matches_whole(line) == match_result::matched;
}

std::string expected_line::source() const {
  if (!pattern && text.empty()) return ">";
  return std::string(pattern ? "~ " : "> ") + text;
}

bool is_expectation_line(const std::string& line) {
  std::size_t at = first_non_blank(line);
  return at != std::string::npos &&
         (line[at] == '>' || line[at] == '~' || line[at] == '=' || line[at] == kMeasurementMark);
}

// The line must be one that is_expectation_line() accepts, since its first non-blank character is
// read without a check. Each branch stores its result only after its own checks, and source gets
// the line last, so a refused line does not count towards the bounds.
bool add_expectation(const std::string& line, expectations* into, std::string* error) {
  if (into->source.size() >= kMaxExpectationLines) {
    *error = "more than " + std::to_string(kMaxExpectationLines) +
             " expectation and measurement lines under one request, refused";
    return false;
  }
  // source holds the accepted lines of every kind, so the bound covers verdicts and measurements
  // as well. A total of exactly the bound is still taken.
  std::size_t bytes = line.size();
  for (const std::string& written : into->source) bytes += written.size();
  if (bytes > kMaxExpectationBytes) {
    *error = "the lines under one request hold more than " + std::to_string(kMaxExpectationBytes) +
             " bytes, refused";
    return false;
  }
  std::size_t at = first_non_blank(line);
  char mark = line[at];
  // "> TEXT": everything after the one blank, trailing blanks included.
  std::string rest = line.substr(at + 1);
  // Only one blank goes: a mark followed by two blanks and ok expects a reply that starts with a
  // blank.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (mark == kMeasurementMark) {
    measurement_rule rule;
    if (!parse_measurement(line, into->measurements, &rule, error)) return false;
    into->measurements.push_back(std::move(rule));
  } else if (mark == '=') {
    int verdict = 0;
    std::string word = trimmed_end(rest);
    word.erase(0, std::min(word.find_first_not_of(" \t"), word.size()));
    if (!parse_verdict(word, &verdict)) {
      *error = "expected verdict must be pass, fail or a number, got \"" + word + "\"";
      return false;
    }
    if (into->verdict.has_value()) {
      *error = "a second expected verdict";
      return false;
    }
    into->verdict = verdict;
  } else {
    expected_line expected;
    expected.pattern = mark == '~';
    expected.text = rest;
    if (expected.pattern) {
      std::string reason;
      // Compiling here refuses a bad expression as soon as its line is added, and gives matches()
      // the compiled form it needs.
      expected.compiled = ::mmi::pattern::compile(rest, &reason);
      if (!expected.compiled) {
        *error = "bad regular expression \"" + rest + "\": " + reason;
        return false;
      }
    }
    into->lines.push_back(expected);
  }
  // Only this copy loses its trailing blanks; an expected text keeps them in lines, where they
  // count in the comparison.
  into->source.push_back(trimmed_end(line.substr(at)));
  return true;
}

std::vector<std::string> reply_lines(const std::string& replies) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < replies.size()) {
    std::size_t feed = replies.find('\n', start);
    // What follows the last feed is a line only if there is something: a, feed, feed, b, feed
    // gives a, an empty line and b.
    if (feed == std::string::npos) {
      lines.push_back(replies.substr(start));
      break;
    }
    lines.push_back(replies.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

check_result check(const expectations& expected, const std::vector<std::string>& received,
                   int verdict) {
  check_result result;
  if (!expected.lines.empty()) {
    // The counts must agree before a line is compared, which also keeps i within expected.lines.
    // Lines are matched by position, and the first miss ends the loop.
    result.lines_met = expected.lines.size() == received.size();
    for (std::size_t i = 0; result.lines_met && i < received.size(); ++i) {
      result.lines_met = expected.lines[i].matches(received[i]);
    }
  }
  result.verdict_met = !expected.verdict.has_value() || *expected.verdict == verdict;
  result.met = result.lines_met && result.verdict_met;
  return result;
}

std::string verdict_word(int verdict) {
  // A code other than 0 and -1 keeps its number: 3 reads fail (3).
  return verdict == 0 ? "pass" : verdict == -1 ? "fail" : "fail (" + std::to_string(verdict) + ")";
}

namespace {

constexpr std::size_t kNarrowestColumn = 8;  // "expected"
constexpr std::size_t kWidestColumn = 48;    // a wider expected text gets a line of its own
constexpr char kVisibleBlank[] = "\u2423";   // a trailing blank, as a typist sees it

// Characters, not bytes: replies and scripts are UTF-8.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have 10 as their top bits and are not counted, so a two-byte letter
  // adds 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string shown(const std::string& text) {
  std::string out = spelled_out(text);
  std::size_t kept = out.find_last_not_of(' ') + 1;  // 0 when all blanks
  std::size_t trailing = out.size() - kept;
  out.resize(kept);
  for (std::size_t i = 0; i < trailing; ++i) out += kVisibleBlank;
  return out;
}

}  // namespace

std::string side_by_side(const expectations& expected, const std::vector<std::string>& received,
                         int verdict) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<bool> differs;
  if (!expected.lines.empty()) {
    std::size_t count = std::max(expected.lines.size(), received.size());
    for (std::size_t i = 0; i < count; ++i) {
      bool have_expected = i < expected.lines.size();
      bool have_received = i < received.size();
      rows.emplace_back(have_expected ? shown(expected.lines[i].source()) : "(nothing)",
                        have_received ? shown(received[i]) : "(nothing)");
      // The first two tests also keep the index within both lists when one is longer.
      differs.push_back(!have_expected || !have_received ||
                        !expected.lines[i].matches(received[i]));
    }
  }
  if (expected.verdict.has_value()) {
    rows.emplace_back("= " + verdict_word(*expected.verdict), "verdict " + verdict_word(verdict));
    differs.push_back(*expected.verdict != verdict);
  }
  // As wide as the widest text that fits; wider ones get lines of their own.
  std::size_t width = kNarrowestColumn;
  for (const auto& row : rows) {
    std::size_t length = characters(row.first);
    // A text of more than 48 characters does not widen the column for the other rows: texts of 20
    // and 60 characters give a width of 20, and the second goes on its own line.
    if (length <= kWidestColumn) width = std::max(width, length);
  }
  auto padded = [width](const std::string& text) {
    std::size_t length = characters(text);
    return length >= width ? text : text + std::string(width - length, ' ');
  };
  std::string out = "    " + padded("expected") + " | received\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string mark = differs[i] ? "  ! " : "    ";
    if (characters(rows[i].first) > width) {
      out += mark + rows[i].first + "\n";
      mark = "    ";
      rows[i].first.clear();
    }
    out += mark + padded(rows[i].first) + " | " + rows[i].second + "\n";
  }
  return out;
}

}  // namespace mmi
