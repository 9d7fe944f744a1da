// Text helpers for the timeline: the picture uses a monospaced font, so a
// label's width is its character count times a fixed advance, and a label
// that would not fit is shortened or left out instead of spilling over.
#pragma once

#include <cstddef>
#include <string>

namespace mmi {

// Advance of one character of DejaVu Sans Mono (and its usual
// replacements), as a fraction of the font size, rounded up.
constexpr double kMonoAdvance = 0.61;

// Characters, not bytes: the texts are UTF-8.
inline std::size_t char_count(const std::string& text) {
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return characters;
}

inline double text_width(const std::string& text, double font_size) {
  return static_cast<double>(char_count(text)) * font_size * kMonoAdvance;
}

// The first n characters.
inline std::string char_prefix(const std::string& text, std::size_t n) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == n)
      return text.substr(0, i);
  }
  return text;
}

// The text, or as much of it as fits in width with an ellipsis, or empty
// when not even a few characters would.
inline std::string fitted(const std::string& text, double width, double font_size,
                          std::size_t min_chars = 4) {
  if (text_width(text, font_size) <= width) return text;
  double advance = font_size * kMonoAdvance;
  std::size_t room = width > 0 ? static_cast<std::size_t>(width / advance) : 0;
  if (room < min_chars + 1) return {};
  return char_prefix(text, room - 1) + "\u2026";
}

}  // namespace mmi
