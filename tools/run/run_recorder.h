// The whole run, kept from the core's events: every request, command and
// thread, as the core saw them. For the outputs that can only be written
// once the run is over (the picture, the trace-event file) and for tests;
// it costs about as much memory per request as the request itself, so it
// is a listener only when one of those is asked for.
#pragma once

#include "tools/run/listener.h"

namespace mmi {

class run_recorder : public run_listener {
 public:
  // What is kept of each request: all of it, or what a time line of the
  // run shows (text, place, times, replies, verdict and outcome; not the
  // expectations, the reply lines judged, the measurements): about half
  // the memory, for an output that draws no request's details.
  enum class requests_kept { whole, timed };
  explicit run_recorder(requests_kept kept = requests_kept::whole) : kept_(kept) {}

  void run_starts(const run_state& r) override;
  void request_starts(const run_state&, const request& q) override { keep(q); }
  void reply(const run_state&, const request* current, const mmi::reply&) override;
  void request_returned(const run_state&, const request& q) override { keep(q); }
  void command_starts(const run_state&, const command& c) override;
  void command_ends(const run_state&, const command& c) override;
  void thread_starts(const run_state&, const thread_span& t) override;
  void thread_ends(const run_state&, const thread_span& t) override;
  void run_ending(const run_state& r) override { whole_.end = r.end; }
  void request_ends(const run_state&, const request& q) override { keep(q); }
  void request_corrected(const run_state&, const request& q) override { keep(q); }
  void request_judged_again(const run_state&, const request& q) override { keep(q); }
  void pause_made(const run_state&, const pause_span& made) override {
    whole_.pauses.push_back(made);
  }
  void run_ends(const run_state& r) override { whole_.end = r.end; }

  // The run as far as it went.
  [[nodiscard]] const run& whole() const { return whole_; }

 private:
  // The request as it stands now, in place of what was kept of it.
  void keep(const request& q);

  requests_kept kept_;
  run whole_;
};

}  // namespace mmi
