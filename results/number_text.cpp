#include "results/number_text.h"

#include <cstdio>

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
  if (low && high)
    return *low == *high ? "= " + number_text(*low)
                         : number_text(*low) + " .. " + number_text(*high);
  if (low) return ">= " + number_text(*low);
  if (high) return "<= " + number_text(*high);
  return "-";
}

}  // namespace mmi_results
