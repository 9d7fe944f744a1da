// Reads text lines from a descriptor with a bound on their length, so a
// stream without line feeds (a device, a runaway generator) is refused after
// the bound instead of being read into memory whole.
#pragma once

#include <cstddef>
#include <string>

namespace mmi {

class stream_digest;

// Longer than any real request or configuration line.
constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024;

enum class line_status {
  line,      // *text holds the line, its line feed and a trailing CR removed
  end,       // no more input
  too_long,  // no line feed within kMaxLineBytes; nothing more is read
  nul,       // the line holds a NUL byte
  error,     // read() failed; errno_value() tells why
};

class line_reader {
 public:
  explicit line_reader(int fd, stream_digest* digest = nullptr) : fd_(fd), digest_(digest) {}

  // The next line. With only_ready, returns end instead of waiting when no
  // whole line can be read without blocking.
  line_status next(std::string* text, bool only_ready = false);

  // Number of the line last handed out (from 1).
  [[nodiscard]] int line_number() const { return number_; }
  [[nodiscard]] int errno_value() const { return errno_; }
  // The input has ended and every line of it was handed out.
  [[nodiscard]] bool exhausted() const { return eof_ && start_ >= buffer_.size(); }

 private:
  bool fill(bool only_ready);
  // Hands out the next `length` bytes as a line (whole: a line feed ends it).
  line_status take_line(std::string* text, std::size_t length, bool whole);

  int fd_;
  stream_digest* digest_;  // null: not hashed
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
  int number_ = 0;
  int errno_ = 0;
};

// A message for a line that was not handed out: "<where>:<N>: <reason>".
std::string line_problem(const std::string& where, int number, line_status status, int error);

}  // namespace mmi
