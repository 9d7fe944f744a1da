#include "common/xml_text.h"

#include <cstdio>

namespace mmi {

namespace {

// Length of the UTF-8 sequence at text[i] when it is one XML may hold, or
// 0: a sequence that is not UTF-8 (an overlong form, a surrogate, a code
// point above U+10FFFF, a cut sequence) or a character XML forbids (U+FFFE,
// U+FFFF). Its bytes are then spelled out one by one.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xe  ? 3
                       : (lead >> 3) == 0x1e ? 4
                                             : 0;
  if (length == 0 || i + length > text.size()) return 0;
  constexpr unsigned kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  unsigned long code = lead & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  constexpr unsigned long kShortestFrom[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortestFrom[length] || code > 0x10ffff) return 0;
  if ((code >= 0xd800 && code <= 0xdfff) || code == 0xfffe || code == 0xffff) return 0;
  return length;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') ? ' ' : c;
    }
  }
  return out;
}

}  // namespace

std::string xml_escaped(const std::string& text, const xml_style& style) {
  if (style.html_page) return html_escaped(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = utf8_length(text, i);
    bool is_break = c == '\t' || c == '\n' || (c == '\r' && style.carriage_return_is_break);
    if (length == 0 || (c < 0x20 && !is_break) || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, style.upper_case_hex ? "\\x%02X" : "\\x%02x", c);
      out += hex;
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += style.breaks_as_references ? "&#10;" : "\n"; break;
      case '\r': out += style.breaks_as_references ? "&#13;" : "\r"; break;
      case '\t': out += style.breaks_as_references ? "&#9;" : "\t"; break;
      default: out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace mmi
