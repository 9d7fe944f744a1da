#include "tools/run/run_core.h"

#include <algorithm>
#include <utility>

#include "tools/common/wait_status.h"

namespace mmi {

namespace {

constexpr const char* kFailedWord = "failed";  // in a reply that tells of a failure

int exit_status_for(ending how, const tally& counted, int signal) {
  switch (how) {
    case ending::completed: return counted.failed > 0 ? kExitFailed : kExitPassed;
    case ending::failed_fast:
    case ending::module_exit: return kExitFailed;
    case ending::bad_input: return kExitUsage;
    case ending::timed_out: return kExitTimedOut;
    case ending::undelivered: return kExitUndelivered;
    case ending::interrupted: return kExitBySignal + signal;
  }
  return kExitFailed;
}

}  // namespace

run_core::run_core(run_setup setup) { state_.setup = std::move(setup); }

void run_core::add_listener(run_listener* listener) {
  std::lock_guard<std::mutex> lock(guard_);
  listeners_.push_back(listener);
}

template <typename Event>
void run_core::tell(Event event) {
  for (run_listener* listener : listeners_) event(listener);
}

void run_core::begin(double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  state_.begun = true;
  state_.start_ms = rounded_ms(ms);
  state_.start_utc = utc;
  tell([this](run_listener* l) { l->run_starts(state_); });
}

void run_core::request_begins(request_plan plan, double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  last_.emplace();
  request& q = *last_;
  q.index = ++requests_;
  q.plan = std::move(plan);
  q.start_ms = rounded_ms(ms);
  q.start_utc = utc;
  current_ = true;
  running_ = true;
  tell([&](run_listener* l) { l->request_starts(state_, q); });
}

bool run_core::reply_arrives(const std::string& text, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return false;
  reply sent{rounded_ms(ms), text};
  request* to = current_ ? &*last_ : nullptr;
  if (to != nullptr) to->replies.push_back(sent);
  tell([&](run_listener* l) { l->reply(state_, to, sent); });
  return true;
}

void run_core::request_returned(int verdict, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (!current_) return;
  request& q = *last_;
  q.end_ms = rounded_ms(ms);
  q.verdict = verdict;
  running_ = false;
  tell([&](run_listener* l) { l->request_returned(state_, q); });
}

// Only the names --limits gives are kept: a soak run's own names would
// otherwise pile up for the whole run.
void run_core::note_measurements(const expectations& expected) {
  for (const measurement_rule& rule : expected.measurements) {
    if (state_.setup.limit_overrides.count(rule.name) != 0) measurement_names_.insert(rule.name);
  }
}

std::vector<std::string> run_core::limits_of_no_measurement() {
  std::lock_guard<std::mutex> lock(guard_);
  std::vector<std::string> unknown;
  for (const auto& entry : state_.setup.limit_overrides) {
    if (measurement_names_.count(entry.first) == 0) unknown.push_back(entry.first);
  }
  return unknown;
}

void run_core::expectations_read(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  note_measurements(expected);
  if (current_) last_->plan.expected = std::move(expected);
}

// The outcome of a request that returned, from its verdict, its replies and
// the script's expectations.
void run_core::settle(request* q) const {
  std::string all;
  for (const reply& each : q->replies) all += each.text;
  int verdict = q->verdict.value_or(0);
  const expectations& expected = q->plan.expected;
  q->received = reply_lines(all);
  q->no_reply = q->replies.empty();
  q->reply_disagrees = verdict == 0 && all.find(kFailedWord) != std::string::npos;
  q->checked = check(expected, q->received, verdict);
  std::vector<measurement_rule> rules = expected.measurements;
  for (measurement_rule& rule : rules) {
    auto given = state_.setup.limit_overrides.find(rule.name);
    if (given != state_.setup.limit_overrides.end()) rule.bounds = given->second;
  }
  q->measured = measure(rules, q->received);
  bool measured_good = std::all_of(q->measured.begin(), q->measured.end(),
                                   [](const measurement_result& m) { return m.passed; });
  q->silent_under_strict = state_.setup.strict && q->no_reply && !expected.any();
  // A verdict the script states replaces "pass": "= fail" expects a failure.
  bool verdict_good = expected.verdict.has_value() ? q->checked.verdict_met : verdict == 0;
  q->result = verdict_good && q->checked.lines_met && measured_good && !q->silent_under_strict
                  ? outcome::pass
                  : outcome::fail;
}

void run_core::take_commands(request* q) {
  q->command_ids = std::move(unattributed_);
  unattributed_.clear();
}

// The request's outcome is out: counted, and told.
void run_core::decided(const request& q) {
  state_.counted.add(q);
  tell([&](run_listener* l) { l->request_ends(state_, q); });
}

bool run_core::request_done() {
  std::lock_guard<std::mutex> lock(guard_);
  if (!current_ || claimed_) return true;
  request& q = *last_;
  settle(&q);
  take_commands(&q);
  current_ = false;
  decided(q);
  return q.result == outcome::pass;
}

bool run_core::expectations_came_late(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  if (current_ || claimed_ || !last_) return true;
  request& q = *last_;
  if (q.result != outcome::pass && q.result != outcome::fail) return false;
  outcome before = q.result;
  state_.counted.remove(q);
  q.plan.expected = std::move(expected);
  settle(&q);
  state_.counted.add(q);
  if (q.result != before) {
    q.corrected = true;
    tell([&](run_listener* l) { l->request_corrected(state_, q); });
  } else {
    tell([&](run_listener* l) { l->request_judged_again(state_, q); });
  }
  return q.result == outcome::pass;
}

bool run_core::command_starts(const command& started) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return false;
  command& c = running_commands_[started.id];
  c = started;
  c.start_ms = rounded_ms(started.start_ms);
  unattributed_.push_back(c.id);
  tell([&](run_listener* l) { l->command_starts(state_, c); });
  return true;
}

int run_core::command_ends(long id, double ms, int status) {
  std::lock_guard<std::mutex> lock(guard_);
  auto found = running_commands_.find(id);
  if (claimed_ || found == running_commands_.end()) return 0;
  command& c = found->second;
  c.end_ms = rounded_ms(ms);
  c.status = status;
  command_status decoded = decode_status(status);
  c.exit_code = decoded.exit_code;
  c.signal = decoded.signal;
  tell([&](run_listener* l) { l->command_ends(state_, c); });
  running_commands_.erase(found);
  // A Ctrl-C that ended a command: the module would go on and may report
  // success; the run stops here, as a shell would.
  return interrupt_signal(status);
}

void run_core::thread_starts(long id, double ms, bool failed_on_purpose) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return;
  thread_span& t = running_threads_[id];
  t.id = id;
  t.start_ms = rounded_ms(ms);
  t.failed_on_purpose = failed_on_purpose;
  tell([&](run_listener* l) { l->thread_starts(state_, t); });
}

void run_core::thread_ends(long id, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  auto found = running_threads_.find(id);
  if (claimed_ || found == running_threads_.end()) return;
  thread_span& t = found->second;
  t.end_ms = rounded_ms(ms);
  tell([&](run_listener* l) { l->thread_ends(state_, t); });
  running_threads_.erase(found);
}

std::optional<double> run_core::deadline_ms() {
  std::lock_guard<std::mutex> lock(guard_);
  if (state_.setup.timeout_s <= 0 || !running_ || claimed_) return std::nullopt;
  return *last_->start_ms + state_.setup.timeout_s * 1000.0;
}

run_core::claim run_core::claim_ending() {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_)
    return finished_ || pthread_equal(finisher_, pthread_self()) ? claim::again : claim::elsewhere;
  claimed_ = true;
  finisher_ = pthread_self();
  return claim::first;
}

void run_core::record_ending(ending how, int signal, int error,
                             const std::vector<request_plan>& rest, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  // By name: the fields a run fills in later start empty.
  run_end ended;
  ended.how = how;
  ended.signal = signal;
  ended.error = error;
  ended.current_index = current_ ? last_->index : 0;
  state_.end = ended;
  tell([this](run_listener* l) { l->run_ending(state_); });

  if (current_) {
    request& q = *last_;
    // A request that returned keeps its own outcome, unless its replies
    // were lost or the run was interrupted while it was the current one.
    bool kept = how != ending::undelivered && how != ending::interrupted;
    if (q.verdict && kept) {
      settle(&q);
    } else {
      if (!q.verdict) q.end_ms = rounded_ms(ms);
      switch (how) {
        case ending::timed_out: q.result = outcome::timeout; break;
        case ending::interrupted: q.result = outcome::interrupted; break;
        case ending::undelivered: q.result = outcome::undelivered; break;
        case ending::module_exit: q.result = outcome::module_exit; break;
        default: settle(&q);  // a bad line while its expectations were read
      }
    }
    take_commands(&q);
    current_ = false;
    running_ = false;
    decided(q);
  }

  for (const request_plan& plan : rest) {
    note_measurements(plan.expected);
    request q;
    q.index = ++requests_;
    q.plan = plan;
    decided(q);
  }
}

void run_core::script_read(std::string sha256) {
  std::lock_guard<std::mutex> lock(guard_);
  script_sha256_ = std::move(sha256);
}

void run_core::config_unread(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> lock(guard_);
  config_unread_ = std::move(keys);
}

int run_core::finish(double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (!state_.end) state_.end = run_end{};
  run_end& end = *state_.end;
  end.script_sha256 = script_sha256_;
  end.config_unread = config_unread_;
  end.total_ms = rounded_ms(ms - state_.start_ms);
  end.exit_status = exit_status_for(end.how, state_.counted, end.signal);
  finished_ = true;
  tell([this](run_listener* l) { l->run_ends(state_); });
  return end.exit_status;
}

std::size_t run_core::entries_kept() {
  std::lock_guard<std::mutex> lock(guard_);
  std::size_t kept = running_commands_.size() + running_threads_.size() + unattributed_.size() +
                     measurement_names_.size();
  if (last_) kept += 1 + last_->replies.size() + last_->command_ids.size() + last_->measured.size();
  return kept;
}

}  // namespace mmi
