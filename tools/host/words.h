// How mmi-host turns text into request words.
#pragma once

#include <string>
#include <vector>

namespace mmi {

// Splits on runs of blanks and tabs; no quoting, the module's words never
// hold a blank.
std::vector<std::string> split_words(const std::string& text);

// One line of standard input (its line feed already gone). Drops a trailing
// carriage return; false for a line to skip: blank, or a comment whose first
// non-blank character is '#'.
bool parse_request_line(std::string line, std::vector<std::string>* words);

// The words joined by single blanks, as logs and messages show a request.
std::string join_words(const std::vector<std::string>& words);

}  // namespace mmi
