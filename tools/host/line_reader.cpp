#include "tools/host/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/host/stream_digest.h"

namespace mmi {

bool line_reader::fill(bool only_ready) {
  pollfd ready{fd_, POLLIN, 0};
  if (only_ready) {
    if (poll(&ready, 1, 0) <= 0) return false;
  } else {
    // The wait is a poll() before the read: ThreadSanitizer hands a signal
    // at once to a thread blocked in poll(), but holds it back from one
    // blocked in read() until the read returns (a signal while mmi-host
    // waits for the next line would wait for that line).
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  char chunk[16384];
  for (;;) {
    ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      errno_ = errno;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    if (digest_ != nullptr) digest_->add(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

line_status line_reader::take_line(std::string* text, std::size_t length, bool whole) {
  text->assign(buffer_, start_, length);
  start_ += whole ? length + 1 : length;
  if (start_ > kMaxLineBytes) {  // keep the buffer from growing past two lines
    buffer_.erase(0, start_);
    start_ = 0;
  }
  ++number_;
  if (text->find('\0') != std::string::npos) return line_status::nul;
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return line_status::line;
}

line_status line_reader::next(std::string* text, bool only_ready) {
  if (errno_ != 0) return line_status::error;
  for (;;) {
    std::size_t feed = buffer_.find('\n', start_);
    bool whole = feed != std::string::npos;
    std::size_t length = (whole ? feed : buffer_.size()) - start_;
    if (length > kMaxLineBytes) {
      ++number_;
      eof_ = true;
      errno_ = 0;
      buffer_.clear();
      start_ = 0;
      return line_status::too_long;
    }
    if (whole || (eof_ && length > 0)) return take_line(text, length, whole);
    if (eof_) return line_status::end;
    if (!fill(only_ready)) {
      if (errno_ != 0) return line_status::error;
      if (!eof_) return line_status::end;  // only_ready and nothing ready
    }
  }
}

std::string line_problem(const std::string& where, int number, line_status status, int error) {
  std::string at = where + ":" + std::to_string(number) + ": ";
  switch (status) {
    case line_status::too_long:
      return at + "line longer than " + std::to_string(kMaxLineBytes) + " bytes, refused";
    case line_status::nul: return at + "NUL byte in the line, refused";
    case line_status::error: return "cannot read " + where + ": " + std::strerror(error);
    default: return at + "unreadable line";
  }
}

}  // namespace mmi
