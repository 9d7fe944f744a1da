/*
 * Makes texts fit on one line and takes records apart again. unescape_field() undoes
 * escape_field(), so a writer escapes each field before joining them with tabs, and a reader
 * splits first and unescapes afterwards. spelled_out() is for display and has no inverse here.
 */
#include "common/record_escape.h"

#include <cstdio>

namespace mmi {

std::string escape_field(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    switch (c) {
      // Doubling the backslash keeps a text of backslash and "t" distinct from an escaped tab.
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

std::string escape_field(const std::string& text) { return escape_field(text.data(), text.size()); }

std::string unescape_field(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash that ends the field has nothing to escape and is kept; the check also keeps ++i
    // below within the field.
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

std::string spelled_out(const char* text, std::size_t length, char quote) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // as unsigned they go out unchanged, so UTF-8 text stays readable.
    auto byte = static_cast<unsigned char>(c);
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
          // Room for four characters, such as \x1b, and the NUL.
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

std::string spelled_out(const std::string& text) { return spelled_out(text.data(), text.size()); }

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // "a,,b" split at commas gives "a", "" and "b"; an empty text gives one empty piece.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace mmi
