/*
 * Builds one run object out of the listener events. The events that carry a request go through
 * keep(), which overwrites the last entry or opens a new one, while replies are appended to that
 * entry between them. Commands and threads are stored whole by id at their start and overwritten
 * at their end.
 */
#include "tools/run/run_recorder.h"

#include <algorithm>

namespace mmi {

void run_recorder::run_starts(const run_state& r) {
  whole_.setup = r.setup;
  whole_.begun = r.begun;
  whole_.start_ms = r.start_ms;
  whole_.start_utc = r.start_utc;
}

namespace {

// The first attempt is numbered only once it is decided (0 until then).
bool same_attempt(const request& kept, const request& q) {
  // Attempts 0 and 1 compare equal, so an entry opened with 0 is overwritten when numbered 1;
  // attempt 2 opens another.
  return kept.index == q.index && std::max(kept.attempt, 1) == std::max(q.attempt, 1);
}

}  // namespace

void run_recorder::keep(const request& q) {
  // Each attempt of a retried request is an entry of its own.
  if (whole_.requests.empty() || !same_attempt(whole_.requests.back(), q))
    whole_.requests.emplace_back();
  request& kept = whole_.requests.back();
  if (kept_ == requests_kept::whole) {
    kept = q;
    return;
  }
  // A field not copied here keeps its default in timed mode.
  kept.index = q.index;
  kept.plan.line = q.plan.line;
  kept.plan.text = q.plan.text;
  kept.plan.teardown = q.plan.teardown;
  kept.attempt = q.attempt;
  kept.final_attempt = q.final_attempt;
  kept.round = q.round;
  kept.start_ms = q.start_ms;
  kept.end_ms = q.end_ms;
  kept.replies = q.replies;
  kept.verdict = q.verdict;
  kept.result = q.result;
}

void run_recorder::reply(const run_state&, const request* current, const mmi::reply& sent) {
  if (current != nullptr && !whole_.requests.empty() &&
      same_attempt(whole_.requests.back(), *current))
    whole_.requests.back().replies.push_back(sent);
}

void run_recorder::command_starts(const run_state&, const command& c) {
  *command_by_id(whole_, c.id) = c;
}

void run_recorder::command_ends(const run_state&, const command& c) {
  // An end whose start is not found is dropped.
  if (command* kept = find_command(whole_, c.id)) *kept = c;
}

void run_recorder::thread_starts(const run_state&, const thread_span& t) {
  *thread_by_id(whole_, t.id) = t;
}

void run_recorder::thread_ends(const run_state&, const thread_span& t) {
  if (thread_span* kept = find_thread(whole_, t.id)) *kept = t;
}

}  // namespace mmi
