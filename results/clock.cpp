#include "results/clock.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace mmi_results {

std::string utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000);
  return text;
}

std::optional<std::string> time_bound(const std::string& given, bool whole_day) {
  static const std::regex kForm(R"((\d{4})-(\d{2})-(\d{2})(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?Z?)?)");
  std::smatch parts;
  if (!std::regex_match(given, parts, kForm)) return std::nullopt;
  tm day{};
  day.tm_year = std::stoi(parts[1]) - 1900;
  day.tm_mon = std::stoi(parts[2]) - 1;
  day.tm_mday = std::stoi(parts[3]);
  const tm given_day = day;
  time_t start = timegm(&day);
  tm check{};
  gmtime_r(&start, &check);
  if (check.tm_mday != given_day.tm_mday || check.tm_mon != given_day.tm_mon) return std::nullopt;  // 2026-02-30
  if (parts[4].matched) {
    std::string text = given;
    if (text.back() == 'Z') text.pop_back();
    return text;  // a prefix of start_utc's form compares as that moment
  }
  if (!whole_day) return given;
  time_t next = start + 24 * 60 * 60;
  gmtime_r(&next, &check);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", check.tm_year + 1900, check.tm_mon + 1, check.tm_mday);
  return std::string(text);
}

}  // namespace mmi_results
