/*
 * Turns one script line into a directive by its first word, then checks the word count and numbers
 * which that form requires. A line ends as a filled directive, as kind none, or as false with a
 * one-line reason. No state is kept between lines, so where a directive may stand is not checked
 * here.
 */
#include "tools/host/directives.h"

#include <vector>

#include "tools/host/words.h"

namespace mmi {

namespace {

constexpr char kTeardownWord[] = "teardown:";
constexpr char kPauseWord[] = "pause";
constexpr char kRetryWord[] = "retry";
constexpr char kAfterWord[] = "after";
constexpr char kDispatchWord[] = "dispatch:";
constexpr char kChipWord[] = "chip:";

// Digits only (no sign, no exponent), from low to high.
bool parse_bounded(const std::string& word, int low, int high, int* value) {
  // At most nine digits, so the largest text, 999999999, fits both long and int and std::stol
  // cannot throw; "0000000001" is refused although its value is 1.
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long parsed = std::stol(word);
  if (parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

std::string range(int low, int high) {
  return "from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

const char* const kDirectiveForms[5] = {"teardown:", "pause MS", "retry N after MS",
                                        "dispatch: WHICH", "chip: CHIP"};

bool parse_directive(const std::string& line, directive* found, std::string* error) {
  std::vector<std::string> words = split_words(line);
  *found = directive{};
  if (words.empty()) return true;
  const std::string& first = words.front();
  if (first == kTeardownWord) {
    if (words.size() != 1) {
      *error = "teardown: stands alone on its line";
      return false;
    }
    found->kind = directive_kind::teardown;
    return true;
  }
  if (first == kPauseWord) {
    if (words.size() != 2 || !parse_bounded(words[1], 1, kLongestPauseMs, &found->pause_ms)) {
      *error = "a pause is 'pause MS', MS milliseconds " + range(1, kLongestPauseMs);
      return false;
    }
    found->kind = directive_kind::pause;
    return true;
  }
  if (first == kRetryWord) {
    // The count is tested first so that words[1] to words[3] exist. "retry 3 after 500" gives
    // times 3 and after_ms 500; a wait of 0 is accepted, 0 retries are not.
    if (words.size() != 4 || words[2] != kAfterWord ||
        !parse_bounded(words[1], 1, kMostRetries, &found->retry.times) ||
        !parse_bounded(words[3], 0, kLongestRetryPauseMs, &found->retry.after_ms)) {
      *error = "a retry is 'retry N after MS', N " + range(1, kMostRetries) + ", MS milliseconds " +
               range(0, kLongestRetryPauseMs);
      return false;
    }
    found->kind = directive_kind::retry;
    return true;
  }
  if (first == kDispatchWord || first == kChipWord) {
    if (words.size() != 2) {
      *error = first == kDispatchWord ? "a dispatcher is 'dispatch: WHICH', as --dispatch takes it"
                                      : "a chip is 'chip: CHIP', as --sim-knob chip= takes it";
      return false;
    }
    found->kind = first == kDispatchWord ? directive_kind::dispatch : directive_kind::chip;
    // Taken as written; whether the name is known is not checked here.
    found->value = words[1];
    return true;
  }
  // An unknown first word is no error: matching is exact, so "Pause 5" comes back as kind none.
  return true;
}

}  // namespace mmi
