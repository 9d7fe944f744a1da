/*
 * Turns figures into short text for readers, with "-" for an absent value; limits are formatted
 * here and then joined by the records' limits_text.
 */
#include "results/number_text.h"

#include <cstdio>

#include "records/limits_text.h"

namespace mmi_results {

std::string percent_text(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
  return text;
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string number_text(const std::optional<double>& v) { return v ? number_text(*v) : "-"; }

std::string cpk_text(const std::optional<double>& v) {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *v);
  return text;
}

std::string limits_text(const std::optional<double>& low, const std::optional<double>& high) {
  std::optional<std::string> low_text;
  std::optional<std::string> high_text;
  if (low) low_text = number_text(*low);
  if (high) high_text = number_text(*high);
  // Equality is tested on the doubles, not their texts: 1.0000001 and 1.0000002 both read "1" yet
  // are not passed on as equal.
  return mmi::records::limits_text(low_text, high_text, low && high && *low == *high);
}

}  // namespace mmi_results
