// On a terminal, one line that tells where the run is:
//   [12/43] tx 11b 1  0.5 s
// (n alone when the script streams in and its length is not known), drawn
// as a request starts, redrawn in place with its running time, and erased
// before anything else is written: a reply, a note, the summary. The
// position counts the script's steps as the total does: its requests, and
// its pauses once made. Never written when standard error is not a
// terminal (outputs.cpp adds it only then).
//
// What the module and its commands write to standard error shares that
// terminal unless --module-log sends it elsewhere. The module logs each
// word of a request on a line of its own, so written straight to the
// terminal it would push the run's lines off the screen, land after the
// line's running time ("[3/43] connect 5G 0.4 sWIFI"), and the line's next
// redraw would wipe the start of an unfinished line. So mmi-host hands it a
// pipe instead (streams.h) and the line relays what comes out of it folded:
// its lines joined by blanks into one dim line, written above the progress
// line before the next reply, the verdict or the next request.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "tools/run/listener.h"

namespace mmi {

class progress_line : public run_listener {
 public:
  // coloured: the module's folded lines dim (ANSI).
  explicit progress_line(bool coloured = false) : coloured_(coloured) {}

  void request_starts(const run_state& r, const request& q) override;
  void reply(const run_state& r, const request* current, const mmi::reply& sent) override;
  void request_returned(const run_state& r, const request& q) override;
  void run_ending(const run_state& r) override;
  void request_ends(const run_state& r, const request& q) override;
  void pause_made(const run_state& r, const pause_span& made) override;
  void run_ends(const run_state& r) override;

  // From the ticker thread, every tenth of a second: the running time.
  void tick(double now_ms);

  // The read end (non-blocking) of the pipe that the module's standard
  // error goes into; -1: none (--module-log, or never set). Set once,
  // before the run begins.
  void relay_module_output(int fd) { relayed_fd_ = fd; }
  [[nodiscard]] int relayed_fd() const { return relayed_fd_.load(); }
  // What the pipe holds now, taken in. From the ticker when the pipe is
  // readable; written at once between requests. Every event above takes
  // and writes it first, so that what the module wrote before a reply or a
  // verdict is shown before it.
  void relay(double now_ms);

 private:
  void draw(double now_ms);  // with guard_ held
  void erase();              // likewise
  void take_relayed();       // likewise
  void write_relayed();      // likewise: what was taken, as one line

  std::mutex guard_;  // the ticker calls in beside the core
  bool running_ = false;
  bool shown_ = false;
  std::string label_;  // "[12/43] tx 11b 1"
  double start_ms_ = 0;
  std::atomic<int> relayed_fd_{-1};  // the ticker polls it without the lock
  std::string relayed_;              // taken from the pipe, not yet written
  bool coloured_;
  int steps_ = 0;  // the script's steps begun or made: the position shown
};

}  // namespace mmi
