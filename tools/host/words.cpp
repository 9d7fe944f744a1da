/*
 * Cuts request text into words at blanks and tabs and joins words with single blanks, so splitting
 * then joining evens out the spacing.
 */
#include "tools/host/words.h"

namespace mmi {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // Trailing blanks leave start at the end of the text; no empty word is added.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool parse_request_line(std::string line, std::vector<std::string>* words) {
  // '\r' is not a blank here and would stick to the last word.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *words = split_words(line);
  return !words->empty() && words->front()[0] != '#';
}

std::string join_words(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace mmi
