/*
 * Formats chart coordinates, and measures and cuts labels by UTF-8 characters rather than bytes,
 * through one shared count.
 */
#include "results/svg_text.h"

#include <cstdio>

namespace mmi_results {

std::string coordinate(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

static std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

double label_width(const std::string& text) {
  return static_cast<double>(characters(text)) * kLabelAdvance;
}

// The character that reaches the limit is dropped for the ellipsis: with limit 4, "abcdef" stops
// at d and gives "abc" plus the ellipsis.
std::string shortened(const std::string& text, std::size_t limit) {
  if (characters(text) <= limit) return text;
  std::string out;
  std::size_t n = 0;
  for (char i : text) {
    unsigned char c = i;
    if ((c & 0xC0) != 0x80 && ++n == limit) break;  // room for the ellipsis
    out += i;
  }
  return out + "\xE2\x80\xA6";
}

}  // namespace mmi_results
