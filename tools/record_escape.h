// Escaping of one field of a tab-separated record (the command trace file
// and the reply log): a field never holds a raw tab, line break or NUL, so
// every record stays one line and a reader can split it on tabs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace mmi_record {

inline std::string escape_field(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string escape_field(const std::string& text) { return escape_field(text.data(), text.size()); }

// For a reader rather than a parser: backslash, line breaks, tabs and NUL
// spelled out, other control bytes as \xNN, and `quote` (when not NUL)
// escaped, so one text stays on one line and its ends show.
inline std::string spelled_out(const char* text, std::size_t length, char quote = '\0') {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (quote != '\0' && c == quote) {
          out += '\\';
          out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

inline std::string unescape_field(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    switch (field[++i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: out += field[i];  // "\\" and anything we never write
    }
  }
  return out;
}

// Splits a record file into lines or a record into fields. Every piece is
// kept, empty ones too: an empty last field is still a field, and a text
// ending in a line feed ends with an empty line.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace mmi_record
