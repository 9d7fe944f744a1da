// An output of a run: it receives the run's events with the run's state
// (the set-up, the counts so far, the ending), and shows the run its way
// (the report, the JUnit file, the notes on standard error, the reply log,
// the picture). The core keeps no request, command or thread once it is
// done with it: a listener that needs them later keeps its own copy of what
// it needs. A listener decides nothing and calls nothing back; the core
// (run_core.h) calls it with its lock held, one event at a time, so it
// needs no lock of its own.
//
// Events, in the order a run gives them:
//   run_starts                     the header: the set-up, the start time
//   request_starts                 a request goes into the module
//   reply                          the module sent a reply (current: the
//                                  request it belongs to, or null between
//                                  requests)
//   request_returned               the module handed back a verdict
//   command_*, thread_*            the module's commands and threads, as the
//                                  shim sees them, at any time; a command's
//                                  end comes with the whole command
//   run_ending                     the run is ending (r.end holds how); the
//                                  requests it leaves follow
//   request_ends                   a request's outcome is decided: one that
//                                  ran, or one the run leaves not run
//   pause_made                     a pause of the script ended
//   request_corrected              expectation lines that came after its
//                                  end changed the last request's outcome
//                                  (before the next request starts)
//   request_judged_again           such lines judged it again and its
//                                  outcome stayed (what it was measured
//                                  against changed): for the listeners that
//                                  keep the request
//   run_ends                       the counts and the exit status are known
#pragma once

#include "tools/run/run_model.h"

namespace mmi {

class run_listener {
 public:
  virtual ~run_listener() = default;
  virtual void run_starts(const run_state&) {}
  virtual void request_starts(const run_state&, const request&) {}
  virtual void reply(const run_state&, const request* /*current*/, const mmi::reply&) {}
  virtual void request_returned(const run_state&, const request&) {}
  virtual void command_starts(const run_state&, const command&) {}
  virtual void command_ends(const run_state&, const command&) {}
  virtual void thread_starts(const run_state&, const thread_span&) {}
  virtual void thread_ends(const run_state&, const thread_span&) {}
  virtual void run_ending(const run_state&) {}
  virtual void request_ends(const run_state&, const request&) {}
  virtual void request_corrected(const run_state&, const request&) {}
  virtual void request_judged_again(const run_state&, const request&) {}
  virtual void pause_made(const run_state&, const pause_span&) {}
  virtual void run_ends(const run_state&) {}
};

}  // namespace mmi
