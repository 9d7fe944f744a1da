/*
 * Maps outcomes and endings to their record names and back, tallies requests by outcome, and finds
 * a run's commands and threads by id. The id lookups are binary searches, so both lists must stay
 * in ascending id order, which the adding lookup keeps up. A request tried several times counts
 * once, by its last attempt: count() applies that to a whole run's list, while run_core takes the
 * earlier attempt out of its running tally.
 */
#include "tools/run/run_model.h"

#include <algorithm>
#include <cmath>

#include "records/outcomes.h"

namespace mmi {

namespace {

// clang-format off
struct outcome_row {
  outcome which;
  const char* name;
};
const outcome_row kOutcomes[] = {
  {outcome::pass,        records::kOutcomePass},
  {outcome::fail,        records::kOutcomeFail},
  {outcome::timeout,     records::kOutcomeTimeout},
  {outcome::interrupted, records::kOutcomeInterrupted},
  {outcome::module_exit, records::kOutcomeModuleExit},
  {outcome::undelivered, records::kOutcomeUndelivered},
  {outcome::not_run,     records::kOutcomeNotRun},
  {outcome::skipped,     records::kOutcomeSkipped},
};

struct ending_row {
  ending which;
  const char* name;
};
const ending_row kEndings[] = {
  {ending::completed,   records::kEndedCompleted},
  {ending::failed_fast, records::kEndedFailedFast},
  {ending::timed_out,   records::kEndedTimedOut},
  {ending::module_exit, records::kEndedModuleExit},
  {ending::interrupted, records::kEndedInterrupted},
  {ending::undelivered, records::kEndedUndelivered},
  {ending::bad_input,   records::kEndedBadInput},
};
// clang-format on

// The row of a name table with this name, or null.
template <typename Row, std::size_t count>
const Row* row_named(const Row (&rows)[count], const std::string& name) {
  for (const Row& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Entries kept in id order; the one with this id, added when missing.
template <typename T>
T* by_id(std::vector<T>* entries, long id) {
  // Ids that come in rising order are appended without a search. With 3 and 7 held, 5 goes the
  // other way: the search stops at 7 and 5 is inserted before it.
  if (entries->empty() || entries->back().id < id) {
    entries->emplace_back();
    entries->back().id = id;
    return &entries->back();
  }
  auto at = std::lower_bound(entries->begin(), entries->end(), id,
                             [](const T& entry, long wanted) { return entry.id < wanted; });
  if (at == entries->end() || at->id != id) {
    at = entries->insert(at, T{});
    at->id = id;
  }
  return &*at;
}

// The entry with this id, or null; const or not as the entries are.
template <typename Entries>
auto found_by_id(Entries& entries, long id) -> decltype(&entries[0]) {
  auto at = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const auto& entry, long wanted) { return entry.id < wanted; });
  // The search gives the first id not below the wanted one, which may be a larger id or the end,
  // hence both checks.
  return at != entries.end() && at->id == id ? &*at : nullptr;
}

}  // namespace

const char* outcome_name(outcome which) {
  for (const outcome_row& row : kOutcomes) {
    if (row.which == which) return row.name;
  }
  return records::kOutcomeFail;
}

bool outcome_from_name(const std::string& name, outcome* which) {
  const outcome_row* row = row_named(kOutcomes, name);
  // An unknown name leaves *which untouched, so the caller must look at the result first.
  if (row != nullptr) *which = row->which;
  return row != nullptr;
}

const char* ending_name(ending which) {
  for (const ending_row& row : kEndings) {
    if (row.which == which) return row.name;
  }
  return records::kEndedCompleted;
}

bool ending_from_name(const std::string& name, ending* which) {
  const ending_row* row = row_named(kEndings, name);
  if (row != nullptr) *which = row->which;
  return row != nullptr;
}

bool ends_the_process_at_once(ending which) {
  // For these endings claim_ending() keeps answering elsewhere to other threads, even once the run
  // has finished its records.
  return which == ending::timed_out || which == ending::interrupted || which == ending::undelivered;
}

void tally::take(const request& q, int sign) {
  // Taking a request out must see the same result and measurements as adding it did, so run_core
  // removes it before judging it again.
  measurements += sign * static_cast<int>(q.measured.size());
  for (const measurement_result& m : q.measured) out_of_limits += m.passed ? 0 : sign;
  if (q.result == outcome::pass) {
    passed += sign;
  } else if (q.result == outcome::not_run) {
    not_run += sign;
  } else if (q.result == outcome::skipped) {
    skipped += sign;
  } else {
    failed += sign;
    // Errors are a subset of failed: a timeout raises both, a plain fail only failed.
    if (q.result != outcome::fail) errors += sign;
  }
}

bool replaced_by_later_attempt(const run& r, std::size_t at) {
  // Attempts share an index and are expected side by side: of indexes 4, 4, 5 only the first is
  // replaced.
  return at + 1 < r.requests.size() && r.requests[at + 1].index == r.requests[at].index;
}

tally count(const run& r) {
  tally counted;
  for (std::size_t at = 0; at < r.requests.size(); ++at) {
    if (!replaced_by_later_attempt(r, at)) counted.add(r.requests[at]);
  }
  return counted;
}

std::string request_place(const request& q) {
  return q.plan.line > 0 ? "line " + std::to_string(q.plan.line)
                         : "request " + std::to_string(q.index);
}

const command* find_command(const run& r, long id) { return found_by_id(r.commands, id); }
command* find_command(run& r, long id) { return found_by_id(r.commands, id); }
const thread_span* find_thread(const run& r, long id) { return found_by_id(r.threads, id); }
thread_span* find_thread(run& r, long id) { return found_by_id(r.threads, id); }

// Adding an entry can move the others, so pointers from earlier lookups may no longer hold.
command* command_by_id(run& r, long id) { return by_id(&r.commands, id); }
thread_span* thread_by_id(run& r, long id) { return by_id(&r.threads, id); }

// Keeps three decimals: 12.3456 becomes 12346 after scaling and rounding, then 12.346.
double rounded_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }

}  // namespace mmi
