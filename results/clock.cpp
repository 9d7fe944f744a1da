/*
 * Turns a time typed by a user into text to compare stored start times with. The text must first
 * match one of a few fixed shapes, and its date must then survive a round trip through the
 * calendar.
 */
#include "results/clock.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace mmi_results {

// Whether `text` has the form of `pattern`, where 9 stands for any digit.
static bool has_form(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::optional<std::string> time_bound(const std::string& given, bool whole_day) {
  // clang-format off
  static const char* const kForms[] = {
    "9999-99-99",
    "9999-99-99T99:99",
    "9999-99-99T99:99:99",
    "9999-99-99T99:99:99.9",
    "9999-99-99T99:99:99.99",
    "9999-99-99T99:99:99.999",
  };
  // clang-format on
  std::string text = given;
  if (text.size() > 10 && text.back() == 'Z') text.pop_back();
  bool known = false;
  for (const char* form : kForms) known = known || has_form(text, form);
  if (!known) return std::nullopt;
  tm day{};
  day.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  day.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  day.tm_mday = std::stoi(text.substr(8, 2));
  // timegm() normalises its argument in place, so the date as given is kept aside. For 2026-02-30
  // the round trip yields 2 March, which differs from the copy and is refused.
  const tm given_day = day;
  time_t start = timegm(&day);
  tm check{};
  gmtime_r(&start, &check);
  if (check.tm_mday != given_day.tm_mday || check.tm_mon != given_day.tm_mon)
    return std::nullopt;              // 2026-02-30
  if (text.size() > 10) return text;  // a prefix of start_utc's form compares as that moment
  if (!whole_day) return given;
  // In UTC, 24 hours on is the next calendar day, across months and years too: 2026-12-31 gives
  // 2027-01-01.
  time_t next = start + 24L * 60 * 60;
  gmtime_r(&next, &check);
  char next_day[48];
  std::snprintf(next_day, sizeof next_day, "%04d-%02d-%02d", check.tm_year + 1900, check.tm_mon + 1,
                check.tm_mday);
  return std::string(next_day);
}

}  // namespace mmi_results
