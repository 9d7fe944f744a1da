// A script's regular expression, as `~` expectation lines and measurement
// lines write it. Perl-compatible syntax (PCRE2), of which POSIX extended
// expressions are a subset but for collating elements and equivalence
// classes; matched in byte mode, with a bound on the effort one match may
// take, so that no pattern can hold up a run past its timeout or a signal.
#pragma once

#include <memory>
#include <string>

namespace mmi {

// A pattern longer than this is refused: no request's reply needs it, and
// compiling one costs memory in proportion.
constexpr std::size_t kMaxPatternBytes = 4096;

enum class match_result { matched, not_matched, too_costly };

class pattern {
 public:
  // Null, with the reason, for a pattern that does not compile or is too long.
  static std::unique_ptr<pattern> compile(const std::string& source, std::string* error);
  ~pattern();
  pattern(const pattern&) = delete;
  pattern& operator=(const pattern&) = delete;

  [[nodiscard]] const std::string& source() const { return source_; }
  [[nodiscard]] int groups() const { return groups_; }

  // Whether the whole line matches. The anchoring is the matcher's, not
  // the text's, so nothing in the pattern can lift it.
  [[nodiscard]] match_result matches_whole(const std::string& line) const;

  // The first match anywhere in the line; its first group's text into
  // *group.
  match_result first_group(const std::string& line, std::string* group) const;

 private:
  pattern() = default;
  match_result run(const std::string& line, unsigned options, std::string* group) const;

  std::string source_;
  int groups_ = 0;
  struct compiled;
  std::unique_ptr<compiled> compiled_;
};

}  // namespace mmi
