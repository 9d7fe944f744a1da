// Texts in records and messages.
//
// escape_field and unescape_field: one field of a tab-separated record (the
// shim's trace file, the reply log) never holds a raw tab, line break or
// NUL, so every record stays one line and a reader can split it on tabs.
//
// spelled_out: for a reader rather than a parser (the human trace,
// mmi-host's notes): backslash, line breaks, tabs and NUL spelled out, other
// control bytes as \xNN, and `quote` (when not NUL) escaped, so one text
// stays on one line and its ends show.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mmi {

std::string escape_field(const char* text, std::size_t length);
std::string escape_field(const std::string& text);
std::string unescape_field(const std::string& field);

std::string spelled_out(const char* text, std::size_t length, char quote = '\0');
std::string spelled_out(const std::string& text);

// Splits a record file into lines or a record into fields. Every piece is
// kept, empty ones too: an empty last field is still a field, and a text
// ending in a line feed ends with an empty line.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace mmi
