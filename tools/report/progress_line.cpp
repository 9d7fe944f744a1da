#include "tools/report/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/host_stderr.h"
#include "common/record_escape.h"
#include "common/write_all.h"
#include "tools/report/text_width.h"

namespace mmi {

namespace {

constexpr char kErase[] = "\r\033[K";  // to the line's start, and clear it
constexpr char kDim[] = "\033[2m";
constexpr char kPlain[] = "\033[0m";
constexpr std::size_t kAssumedColumns = 80;
// Small: a reply event comes on whichever thread of the module sent it.
constexpr std::size_t kRelayChunkBytes = 4096;
// A module that writes without end is shown in folded lines of about this
// much, so what waits for the next event stays small.
constexpr std::size_t kLongestFoldBytes = std::size_t{16} * 1024;

// A line that wraps could no longer be erased in place: it is cut to the
// terminal's width.
std::size_t terminal_columns() {
  winsize size{};
  if (ioctl(host_stderr(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kAssumedColumns;
}

// The module's text as one line: its line ends and the blanks around them
// become one blank each.
std::string folded(const std::string& text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

}  // namespace

void progress_line::request_starts(const run_state& r, const request& q) {
  std::lock_guard<std::mutex> lock(guard_);
  take_relayed();
  erase();
  if (q.attempt <= 1) ++steps_;  // a retry's later attempts are the same step
  std::string place = std::to_string(steps_);
  if (r.setup.planned > 0) place += "/" + std::to_string(r.setup.planned);
  label_ = "[" + place + "] " + spelled_out(q.plan.text);
  start_ms_ = q.start_ms.value_or(0);
  running_ = true;
  draw(start_ms_);
}

void progress_line::reply(const run_state&, const request*, const mmi::reply&) {
  std::lock_guard<std::mutex> lock(guard_);
  take_relayed();
  erase();  // the reply lands on a clean line; the next tick draws it again
}

void progress_line::request_returned(const run_state&, const request&) {
  std::lock_guard<std::mutex> lock(guard_);
  take_relayed();
  running_ = false;
  erase();
}

void progress_line::run_ending(const run_state&) {
  std::lock_guard<std::mutex> lock(guard_);
  std::fflush(stdout);  // the module's printf: into the pipe before it is read the last time
  take_relayed();
  running_ = false;
  erase();
}

void progress_line::request_ends(const run_state&, const request& q) {
  std::lock_guard<std::mutex> lock(guard_);
  if (q.result == outcome::skipped) ++steps_;  // left out, never started: a step all the same
  take_relayed();
  running_ = false;
  erase();
}

void progress_line::pause_made(const run_state&, const pause_span&) {
  std::lock_guard<std::mutex> lock(guard_);
  ++steps_;
}

void progress_line::run_ends(const run_state&) {
  // The summary comes next, and the process ends soon after: what the
  // module wrote last is shown before both.
  std::lock_guard<std::mutex> lock(guard_);
  std::fflush(stdout);
  take_relayed();
  erase();
}

void progress_line::tick(double now_ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (running_) draw(now_ms);
}

void progress_line::relay(double now_ms) {
  std::lock_guard<std::mutex> lock(guard_);
  take_relayed();
  if (!running_ || relayed_.size() >= kLongestFoldBytes) erase();
  if (running_ && !shown_) draw(now_ms);
}

void progress_line::take_relayed() {
  if (relayed_fd_ < 0) return;
  char chunk[kRelayChunkBytes];
  for (;;) {
    ssize_t got = read(relayed_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {  // every writer closed it (a module that closed 1 and 2): no more
      close(relayed_fd_);
      relayed_fd_ = -1;
    }
    if (got <= 0) return;  // EAGAIN: nothing more for now
    relayed_.append(chunk, static_cast<std::size_t>(got));
  }
}

void progress_line::write_relayed() {
  std::string line = folded(relayed_);
  relayed_.clear();
  if (line.empty()) return;
  write_all(host_stderr(), (coloured_ ? kDim + line + kPlain : line) + "\n");
}

void progress_line::draw(double now_ms) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "  %.1f s", (now_ms - start_ms_) / 1000.0);
  std::size_t room = terminal_columns() - 1;
  std::size_t time_width = std::string(elapsed).size();
  std::string label = label_;
  if (char_count(label) + time_width > room)
    label = room > time_width + 1 ? char_prefix(label, room - time_width - 1) + "\u2026" : "";
  write_all(host_stderr(), kErase + label + elapsed);
  shown_ = true;
}

// The line off the screen, and what the module wrote meanwhile in its place.
void progress_line::erase() {
  if (shown_) write_all(host_stderr(), kErase);
  shown_ = false;
  write_relayed();
}

}  // namespace mmi
