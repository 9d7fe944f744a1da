#include "tools/run/run_core.h"

#include <fnmatch.h>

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

run_core::run_core(run_setup setup) { model_.setup = std::move(setup); }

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
  model_.begun = true;
  model_.start_ms = rounded_ms(ms);
  model_.start_utc = utc;
  tell([this](run_listener* l) { l->run_starts(model_); });
}

void run_core::request_begins(request_plan plan, double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  request q;
  q.index = static_cast<int>(model_.requests.size()) + 1;
  q.plan = std::move(plan);
  q.start_ms = rounded_ms(ms);
  q.start_utc = utc;
  q.round = round_;
  if (!model_.requests.empty()) q.index = model_.requests.back().index + 1;
  model_.requests.push_back(std::move(q));
  current_ = true;
  running_ = true;
  tell([this](run_listener* l) { l->request_starts(model_, model_.requests.back()); });
}

bool run_core::reply_arrives(const std::string& text, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  // A stopped request's late replies are not passed on, as after an ending.
  if (claimed_ || draining_) return false;
  reply sent{rounded_ms(ms), text};
  request* to = current_ ? &model_.requests.back() : nullptr;
  if (to != nullptr) to->replies.push_back(sent);
  tell([&](run_listener* l) { l->reply(model_, to, sent); });
  return true;
}

void run_core::request_returned(int verdict, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (draining_) {  // the stopped request came back: the teardown may begin
    draining_ = false;
    running_ = false;
    return;
  }
  if (!current_) return;
  request& q = model_.requests.back();
  q.end_ms = rounded_ms(ms);
  q.verdict = verdict;
  running_ = false;
  tell([&](run_listener* l) { l->request_returned(model_, q); });
}

void run_core::note_measurements(const expectations& expected) {
  for (const measurement_rule& rule : expected.measurements) measurement_names_.insert(rule.name);
}

std::vector<std::string> run_core::limits_of_no_measurement() {
  std::lock_guard<std::mutex> lock(guard_);
  std::vector<std::string> unknown;
  for (const auto& entry : model_.setup.limit_overrides) {
    if (measurement_names_.count(entry.first) == 0) unknown.push_back(entry.first);
  }
  return unknown;
}

void run_core::expectations_read(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  note_measurements(expected);
  if (current_) model_.requests.back().plan.expected = std::move(expected);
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
    auto given = model_.setup.limit_overrides.find(rule.name);
    if (given != model_.setup.limit_overrides.end()) rule.bounds = given->second;
  }
  q->measured = measure(rules, q->received);
  bool measured_good = std::all_of(q->measured.begin(), q->measured.end(),
                                   [](const measurement_result& m) { return m.passed; });
  q->silent_under_strict = model_.setup.strict && q->no_reply && !expected.any();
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

bool run_core::request_done() {
  std::lock_guard<std::mutex> lock(guard_);
  if (!current_ || claimed_) return true;
  request& q = model_.requests.back();
  settle(&q);
  if (const std::optional<retry_rule>& retry = q.plan.expected.retry) {
    if (q.attempt == 0) q.attempt = 1;
    // A stopped main part tries nothing again; its teardown does.
    q.final_attempt = q.result == outcome::pass || q.attempt > retry->times ||
                      (stop_.has_value() && !in_teardown_);
  }
  take_commands(&q);
  current_ = false;
  tell([&](run_listener* l) { l->request_ends(model_, q); });
  return q.result == outcome::pass;
}

bool run_core::expectations_came_late(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  if (current_ || claimed_ || model_.requests.empty()) return true;
  request& q = model_.requests.back();
  if (q.result != outcome::pass && q.result != outcome::fail) return false;
  outcome before = q.result;
  q.plan.expected = std::move(expected);
  settle(&q);
  if (q.result != before) {
    q.corrected = true;
    tell([&](run_listener* l) { l->request_corrected(model_, q); });
  }
  return q.result == outcome::pass;
}

bool run_core::command_starts(const command& started) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return false;
  command* c = command_by_id(model_, started.id);
  *c = started;
  c->start_ms = rounded_ms(started.start_ms);
  unattributed_.push_back(c->id);
  tell([&](run_listener* l) { l->command_starts(model_, *c); });
  return true;
}

int run_core::command_ends(long id, double ms, int status) {
  std::lock_guard<std::mutex> lock(guard_);
  command* c = find_command(model_, id);
  if (claimed_ || c == nullptr || c->end_ms) return 0;
  c->end_ms = rounded_ms(ms);
  c->status = status;
  command_status decoded = decode_status(status);
  c->exit_code = decoded.exit_code;
  c->signal = decoded.signal;
  tell([&](run_listener* l) { l->command_ends(model_, *c); });
  // A Ctrl-C that ended a command: the module would go on and may report
  // success; the run stops here, as a shell would.
  return interrupt_signal(status);
}

void run_core::thread_starts(long id, double ms, bool failed_on_purpose) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return;
  thread_span* t = thread_by_id(model_, id);
  t->start_ms = rounded_ms(ms);
  t->failed_on_purpose = failed_on_purpose;
  tell([&](run_listener* l) { l->thread_starts(model_, *t); });
}

void run_core::thread_ends(long id, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  thread_span* t = find_thread(model_, id);
  if (claimed_ || t == nullptr) return;
  t->end_ms = rounded_ms(ms);
  tell([&](run_listener* l) { l->thread_ends(model_, *t); });
}

std::optional<double> run_core::deadline_ms() {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return std::nullopt;
  std::optional<double> deadline = teardown_deadline_ms_;
  if (model_.setup.timeout_s > 0 && running_ && !draining_) {
    double request_ends = *model_.requests.back().start_ms + model_.setup.timeout_s * 1000.0;
    deadline = deadline ? std::min(*deadline, request_ends) : request_ends;
  }
  return deadline;
}

void run_core::round_begins(int round) {
  std::lock_guard<std::mutex> lock(guard_);
  round_ = round;
}

bool run_core::left_out(const request_plan& plan) {
  std::lock_guard<std::mutex> lock(guard_);
  if (plan.teardown) return false;
  auto matches = [&plan](const std::string& pattern) {
    return fnmatch(pattern.c_str(), plan.text.c_str(), 0) == 0;
  };
  const run_setup& setup = model_.setup;
  bool chosen = setup.only.empty() || std::any_of(setup.only.begin(), setup.only.end(), matches);
  if (chosen && std::none_of(setup.skip.begin(), setup.skip.end(), matches)) return false;
  note_measurements(plan.expected);
  request q;
  q.index = model_.requests.empty() ? 1 : model_.requests.back().index + 1;
  q.plan = plan;
  q.round = round_;
  q.result = outcome::skipped;
  take_commands(&q);
  model_.requests.push_back(std::move(q));
  tell([this](run_listener* l) { l->request_ends(model_, model_.requests.back()); });
  return true;
}

bool run_core::retry_due() {
  std::lock_guard<std::mutex> lock(guard_);
  return !current_ && !claimed_ && (!stop_ || in_teardown_) && !model_.requests.empty() &&
         !model_.requests.back().final_attempt;
}

void run_core::retry_begins(double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  const request& before = model_.requests.back();
  request q;
  q.index = before.index;
  q.plan = before.plan;
  q.attempt = before.attempt + 1;
  q.round = before.round;
  q.start_ms = rounded_ms(ms);
  q.start_utc = utc;
  model_.requests.push_back(std::move(q));
  current_ = true;
  running_ = true;
  tell([this](run_listener* l) { l->request_starts(model_, model_.requests.back()); });
}

void run_core::pause_made(const request_plan& plan, double start_ms, double end_ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return;
  pause_span made;
  made.line = plan.line;
  made.planned_ms = plan.pause_ms.value_or(0);
  made.start_ms = rounded_ms(start_ms);
  made.end_ms = rounded_ms(end_ms);
  made.round = round_;
  made.teardown = plan.teardown;
  model_.pauses.push_back(made);
  tell([&](run_listener* l) { l->pause_made(model_, model_.pauses.back()); });
}

void run_core::record_not_run(const request_plan& plan) {
  note_measurements(plan.expected);
  request q;
  q.index = model_.requests.empty() ? 1 : model_.requests.back().index + 1;
  q.plan = plan;
  q.round = round_;
  model_.requests.push_back(std::move(q));
  tell([this](run_listener* l) { l->request_ends(model_, model_.requests.back()); });
}

void run_core::left_before_teardown(const std::vector<request_plan>& plans) {
  std::lock_guard<std::mutex> lock(guard_);
  for (const request_plan& plan : plans) record_not_run(plan);
}

bool run_core::main_part_stops(ending how, int signal, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_ || stop_ || in_teardown_) return false;
  stop_ = stop{how, signal};
  teardown_deadline_ms_ = ms + model_.setup.teardown_timeout_s * 1000.0;
  // How the run will end, for what is said of the request cut short.
  model_.end = run_end{how, signal, 0, 0, 0, std::nullopt, {}};
  if (current_) {
    request& q = model_.requests.back();
    draining_ = running_;
    decide_cut_short(&q, how, ms);
    if (q.plan.expected.retry) {
      if (q.attempt == 0) q.attempt = 1;
      q.final_attempt = true;
    }
    take_commands(&q);
    current_ = false;
    tell([&](run_listener* l) { l->request_ends(model_, q); });
  }
  return true;
}

std::optional<run_core::stop> run_core::stopped() {
  std::lock_guard<std::mutex> lock(guard_);
  return stop_;
}

void run_core::teardown_begins(double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  in_teardown_ = true;
  round_ = 0;  // once, after every round
  if (!teardown_deadline_ms_) teardown_deadline_ms_ = ms + model_.setup.teardown_timeout_s * 1000.0;
}

bool run_core::in_teardown() {
  std::lock_guard<std::mutex> lock(guard_);
  return in_teardown_;
}

// The request under way when the run stops or ends: one that returned
// keeps its own outcome, unless its replies were lost or the run was
// interrupted while it was the current one.
void run_core::decide_cut_short(request* q, ending how, double ms) {
  bool kept = how != ending::undelivered && how != ending::interrupted;
  if (q->verdict && kept) {
    settle(q);
    return;
  }
  if (!q->verdict) q->end_ms = rounded_ms(ms);
  switch (how) {
    case ending::timed_out: q->result = outcome::timeout; break;
    case ending::interrupted: q->result = outcome::interrupted; break;
    case ending::undelivered: q->result = outcome::undelivered; break;
    case ending::module_exit: q->result = outcome::module_exit; break;
    default: settle(q);  // a bad line while its expectations were read
  }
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
  model_.end =
      run_end{how, signal, error, current_ ? model_.requests.back().index : 0, 0, std::nullopt, {}};
  tell([this](run_listener* l) { l->run_ending(model_); });

  if (current_) {
    request& q = model_.requests.back();
    decide_cut_short(&q, how, ms);
    if (q.plan.expected.retry && q.attempt == 0) q.attempt = 1;
    q.final_attempt = true;
    take_commands(&q);
    current_ = false;
    running_ = false;
    tell([&](run_listener* l) { l->request_ends(model_, q); });
  }

  for (const request_plan& plan : rest) record_not_run(plan);
}

void run_core::script_read(std::string sha256) {
  std::lock_guard<std::mutex> lock(guard_);
  script_sha256_ = std::move(sha256);
}

int run_core::finish(double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (!model_.end) model_.end = run_end{};
  run_end& end = *model_.end;
  end.script_sha256 = script_sha256_;
  end.total_ms = rounded_ms(ms - model_.start_ms);
  end.exit_status = exit_status_for(end.how, count(model_), end.signal);
  finished_ = true;
  tell([this](run_listener* l) { l->run_ends(model_); });
  return end.exit_status;
}

run run_core::model() {
  std::lock_guard<std::mutex> lock(guard_);
  return model_;
}

}  // namespace mmi
