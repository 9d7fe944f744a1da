#include "tools/run/run_core.h"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

#include "common/output_file.h"
#include "common/wait_status.h"

namespace mmi {

namespace {

constexpr const char* kFailedWord = "failed";  // in a reply that tells of a failure
constexpr char kLimitsNameNoMeasurement[] = ", which is no measurement of the script";

// Only a completed run looks at the counts; each other ending fixes the status by itself. An
// interrupt by signal 2 gives 128 + 2 = 130. The last return serves a value outside the enum.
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

// A lost file tells of less than a usage error, a timeout, lost replies or
// a signal: only a passed or failed run says it instead.
int with_lost_output(int status) {
  return status == kExitPassed || status == kExitFailed ? kExitLostOutput : status;
}

}  // namespace

std::string limits_naming_no_measurement(const std::map<std::string, limits>& given,
                                         const std::set<std::string>& measured) {
  for (const auto& entry : given) {
    if (measured.count(entry.first) == 0)
      return "--limits names " + entry.first + kLimitsNameNoMeasurement;
  }
  return "";
}

run_core::run_core(run_setup setup) { state_.setup = std::move(setup); }

// The pointer is kept as it is and not owned, so the listener must live as long as events can come
// in.
void run_core::add_listener(run_listener* listener) {
  std::lock_guard<std::mutex> lock(guard_);
  listeners_.push_back(listener);
}

void run_core::add_output(const output_file* file) {
  std::lock_guard<std::mutex> lock(guard_);
  outputs_.push_back(file);
}

bool run_core::an_output_lost() const {
  return std::any_of(outputs_.begin(), outputs_.end(),
                     [](const output_file* file) { return file->failed(); });
}

template <typename Event>
void run_core::tell(Event event) {
  // Listeners hear an event one after another on the calling thread, so a slow one holds up every
  // other caller of the core.
  for (run_listener* listener : listeners_) event(listener);
}

void run_core::begin(double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  state_.begun = true;
  // The rounded start is also what finish() subtracts to get the run's total time.
  state_.start_ms = rounded_ms(ms);
  state_.start_utc = utc;
  tell([this](run_listener* l) { l->run_starts(state_); });
}

void run_core::request_begins(request_plan plan, double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  // Drops the request before, with its replies, which is what keeps memory from growing with the
  // run. From here on late expectations can no longer reach that request.
  last_.emplace();
  request& q = *last_;
  q.index = ++requests_;
  q.round = round_;
  q.plan = std::move(plan);
  q.start_ms = rounded_ms(ms);
  q.start_utc = utc;
  // Two flags, because a request outlives its call: running_ ends when the module returns,
  // current_ only when the outcome is decided.
  current_ = true;
  running_ = true;
  tell([&](run_listener* l) { l->request_starts(state_, q); });
}

bool run_core::reply_arrives(const std::string& text, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  // A stopped request's late replies are not passed on, as after an ending.
  if (claimed_ || draining_) return false;
  reply sent{rounded_ms(ms), text};
  request* to = current_ ? &*last_ : nullptr;
  // A reply that comes while no request is under way is still told, with a null request, but is
  // stored nowhere.
  if (to != nullptr) to->replies.push_back(sent);
  tell([&](run_listener* l) { l->reply(state_, to, sent); });
  return true;
}

void run_core::request_returned(int verdict, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  if (draining_) {  // the stopped request came back: the teardown may begin
    draining_ = false;
    running_ = false;
    return;
  }
  // The request was already decided by an ending, so its verdict comes too late to change
  // anything.
  if (!current_) return;
  request& q = *last_;
  q.end_ms = rounded_ms(ms);
  q.verdict = verdict;
  // This lifts the request's own time limit in deadline_ms(); reading its expectations afterwards
  // does not count against --timeout.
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

void run_core::expectations_read(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  // Noted even when no request is current, so that a name the script does use is not reported by
  // limits_of_no_measurement().
  note_measurements(expected);
  if (current_) last_->plan.expected = std::move(expected);
}

// The outcome of a request that returned, from its verdict, its replies and
// the script's expectations.
void run_core::settle(request* q) const {
  // All results are worked out afresh from the replies, the verdict and the plan, so
  // expectations_came_late() can run this again on the same request.
  std::string all;
  // The replies are joined before they are split into lines, so that a line sent in two pieces is
  // judged whole; "fai" and then "led" also counts as the failed word.
  for (const reply& each : q->replies) all += each.text;
  int verdict = q->verdict.value_or(0);
  const expectations& expected = q->plan.expected;
  q->received = reply_lines(all);
  q->no_reply = q->replies.empty();
  // Only noted for the listeners: it does not enter into the result below. The search is
  // case-sensitive.
  q->reply_disagrees = verdict == 0 && all.find(kFailedWord) != std::string::npos;
  q->checked = check(expected, q->received, verdict);
  // A copy, so that the --limits bounds replace the script's for the judgement while the plan
  // keeps what the script wrote.
  std::vector<measurement_rule> rules = expected.measurements;
  for (measurement_rule& rule : rules) {
    auto given = state_.setup.limit_overrides.find(rule.name);
    if (given != state_.setup.limit_overrides.end()) rule.bounds = given->second;
  }
  q->measured = measure(rules, q->received);
  // True for an empty list, so a request without measurement lines does not fail here.
  bool measured_good = std::all_of(q->measured.begin(), q->measured.end(),
                                   [](const measurement_result& m) { return m.passed; });
  q->silent_under_strict = state_.setup.strict && q->no_reply && !expected.any();
  // A verdict the script states replaces "pass": "= fail" expects a failure.
  bool verdict_good = expected.verdict.has_value() ? q->checked.verdict_met : verdict == 0;
  // Each condition can fail the request alone: with verdict 0 and all lines met, one measurement
  // out of its limits still gives fail.
  q->result = verdict_good && q->checked.lines_met && measured_good && !q->silent_under_strict
                  ? outcome::pass
                  : outcome::fail;
}

void run_core::take_commands(request* q) {
  q->command_ids = std::move(unattributed_);
  // A moved-from vector may hold anything, so it is emptied explicitly before new ids are added.
  unattributed_.clear();
}

// The request's outcome is out: counted, and told.
void run_core::decided(const request& q) {
  // Counted first, so that the state the listeners see already includes this request.
  state_.counted.add(q);
  tell([&](run_listener* l) { l->request_ends(state_, q); });
}

bool run_core::request_done() {
  std::lock_guard<std::mutex> lock(guard_);
  // With nothing left to decide, the answer is true, so the caller does not take a request cut
  // short for a fresh failure.
  if (!current_ || claimed_) return true;
  request& q = *last_;
  settle(&q);
  if (const std::optional<retry_rule>& retry = q.plan.expected.retry) {
    // Attempt 0 means no retry line. The line may be read only after the request ran, so the first
    // attempt gets its number here. With times = 2, failed attempts 1 and 2 are not final and
    // attempt 3 is, since 3 > 2.
    if (q.attempt == 0) q.attempt = 1;
    // A stopped main part tries nothing again; its teardown does.
    q.final_attempt = q.result == outcome::pass || q.attempt > retry->times ||
                      (stop_.has_value() && !in_teardown_);
  }
  // Taken before the outcome is told, so that listeners find the command ids in the request.
  take_commands(&q);
  current_ = false;
  decided(q);
  return q.result == outcome::pass;
}

bool run_core::expectations_came_late(expectations expected) {
  std::lock_guard<std::mutex> lock(guard_);
  if (current_ || claimed_ || !last_) return true;
  request& q = *last_;
  // A timeout, an interrupt or a request not run has an outcome that expectations did not make, so
  // they cannot change it.
  if (q.result != outcome::pass && q.result != outcome::fail) return false;
  outcome before = q.result;
  // Taken out before settle() rewrites the result and the measurements, since the tally subtracts
  // what the request holds at that moment. For a pass that becomes a fail, passed goes down by one
  // here and failed goes up by one below.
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
  // Kept whether or not a request is under way: a command started between two requests goes to the
  // next one that takes the commands.
  unattributed_.push_back(c.id);
  tell([&](run_listener* l) { l->command_starts(state_, c); });
  return true;
}

int run_core::command_ends(long id, double ms, int status) {
  std::lock_guard<std::mutex> lock(guard_);
  auto found = running_commands_.find(id);
  // An end whose start was refused or never seen is dropped, and 0 tells the caller to go on.
  if (claimed_ || found == running_commands_.end()) return 0;
  command& c = found->second;
  c.end_ms = rounded_ms(ms);
  c.status = status;
  command_status decoded = decode_status(status);
  c.exit_code = decoded.exit_code;
  c.signal = decoded.signal;
  // Told before the erase, because c refers to the entry in the map.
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
  // Once the ending is claimed, threads still in the map stay there and no end is told for them.
  if (claimed_ || found == running_threads_.end()) return;
  thread_span& t = found->second;
  t.end_ms = rounded_ms(ms);
  tell([&](run_listener* l) { l->thread_ends(state_, t); });
  running_threads_.erase(found);
}

std::optional<double> run_core::deadline_ms() {
  std::lock_guard<std::mutex> lock(guard_);
  if (claimed_) return std::nullopt;
  std::optional<double> deadline = teardown_deadline_ms_;
  // A draining request is already decided, so only the teardown's bound applies to it. Otherwise
  // the earlier time wins: a start at 500 ms with a 2 s timeout gives 2500, but a teardown bound
  // of 2200 comes first.
  if (state_.setup.timeout_s > 0 && running_ && !draining_) {
    double request_ends = *last_->start_ms + state_.setup.timeout_s * 1000.0;
    deadline = deadline ? std::min(*deadline, request_ends) : request_ends;
  }
  return deadline;
}

void run_core::round_begins(int round) {
  std::lock_guard<std::mutex> lock(guard_);
  round_ = round;
}

// Not a mere question: a request left out is recorded and takes an index, so ask once for each
// request.
bool run_core::left_out(const request_plan& plan) {
  std::lock_guard<std::mutex> lock(guard_);
  if (plan.teardown) return false;
  auto matches = [&plan](const std::string& pattern) {
    // With no flags the pattern must cover the whole text, and "*" matches a slash as well.
    return fnmatch(pattern.c_str(), plan.text.c_str(), 0) == 0;
  };
  const run_setup& setup = state_.setup;
  bool chosen = setup.only.empty() || std::any_of(setup.only.begin(), setup.only.end(), matches);
  // --skip wins over --only: with --only "cal*" and --skip "*slow", "cal slow" is left out.
  if (chosen && std::none_of(setup.skip.begin(), setup.skip.end(), matches)) return false;
  record_left(plan, outcome::skipped);
  return true;
}

bool run_core::retry_due() {
  std::lock_guard<std::mutex> lock(guard_);
  // final_attempt is true unless request_done() found a failed attempt with tries left, so
  // requests without a retry line stop here. A stopped run retries only within its teardown.
  return !current_ && !claimed_ && (!stop_ || in_teardown_) && last_ && !last_->final_attempt;
}

// Call it only after retry_due() said yes: last_ is used without a check.
void run_core::retry_begins(double ms, const std::string& utc) {
  std::lock_guard<std::mutex> lock(guard_);
  // The attempt before is replaced: the request is counted once, by its last.
  state_.counted.remove(*last_);
  // Built beside the old attempt, which still supplies index, plan and round. Replies, verdict and
  // results start empty, and requests_ does not move, since this is the same request.
  request q;
  q.index = last_->index;
  q.plan = last_->plan;
  q.attempt = last_->attempt + 1;
  q.round = last_->round;
  q.start_ms = rounded_ms(ms);
  q.start_utc = utc;
  last_ = std::move(q);
  current_ = true;
  running_ = true;
  tell([this](run_listener* l) { l->request_starts(state_, *last_); });
}

// last_ is left alone, so expectations that come late can still reach the request before the
// pause.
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
  tell([&](run_listener* l) { l->pause_made(state_, made); });
}

void run_core::record_left(const request_plan& plan, outcome result) {
  // A request that does not run still names its measurements, so --skip does not make a valid
  // --limits name look mistyped.
  note_measurements(plan.expected);
  last_.emplace();
  request& q = *last_;
  q.index = ++requests_;
  q.plan = plan;
  q.round = round_;
  q.result = result;
  // A skipped request is decided in the script's order, so what ran since
  // the request before is its; those left not run leave it to the request
  // that runs next (the teardown's).
  if (result == outcome::skipped) take_commands(&q);
  decided(q);
}

void run_core::left_before_teardown(const std::vector<request_plan>& plans) {
  std::lock_guard<std::mutex> lock(guard_);
  // One lock covers the whole list, so no other thread's event falls between these records.
  for (const request_plan& plan : plans) record_left(plan, outcome::not_run);
}

bool run_core::main_part_stops(ending how, int signal, double ms) {
  std::lock_guard<std::mutex> lock(guard_);
  // Only the first stop counts, and a teardown under way cannot be stopped this way; false leaves
  // the caller to end the run instead.
  if (claimed_ || stop_ || in_teardown_) return false;
  stop_ = stop{how, signal};
  teardown_deadline_ms_ = ms + state_.setup.teardown_timeout_s * 1000.0;
  // How the run will end, for what is said of the request cut short.
  run_end ending_so_far;
  ending_so_far.how = how;
  ending_so_far.signal = signal;
  state_.end = ending_so_far;
  if (current_) {
    request& q = *last_;
    // Drain only if the module still holds the request. Until request_returned() clears the flag,
    // replies are refused; a request that had already returned leaves nothing to wait for.
    draining_ = running_;
    decide_cut_short(&q, how, ms);
    if (q.plan.expected.retry) {
      if (q.attempt == 0) q.attempt = 1;
      // A request cut short is not tried again, whatever its retry line still allows.
      q.final_attempt = true;
    }
    take_commands(&q);
    current_ = false;
    decided(q);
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
  // A bound set by main_part_stops() stands, so the time the stopped request took to come back is
  // spent from the teardown's allowance.
  if (!teardown_deadline_ms_) teardown_deadline_ms_ = ms + state_.setup.teardown_timeout_s * 1000.0;
}

bool run_core::in_teardown() {
  std::lock_guard<std::mutex> lock(guard_);
  return in_teardown_;
}

// The request under way when the run stops or ends: one that returned
// keeps its own outcome, unless its replies were lost or the run was
// interrupted while it was the current one.
void run_core::decide_cut_short(request* q, ending how, double ms) {
  // A request that returned just before a timeout is therefore judged as usual, while the same
  // request under an interrupt is marked interrupted despite its verdict.
  bool kept = how != ending::undelivered && how != ending::interrupted;
  if (q->verdict && kept) {
    settle(q);
    return;
  }
  // One that never returned ends at the moment of the stop; one that did keeps its own end time.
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
  if (claimed_) {
    if (pthread_equal(finisher_, pthread_self())) return claim::again;
    // An ending that finished in order has nothing to wait for: its caller
    // exits with the status (this thread may be in exit() itself). One that
    // ends the process itself may still be on its way to that exit, and an
    // exit of this thread's own would end it with another status.
    bool in_order = finished_ && state_.end && !ends_the_process_at_once(state_.end->how);
    return in_order ? claim::again : claim::elsewhere;
  }
  claimed_ = true;
  finisher_ = pthread_self();
  return claim::first;
}

void run_core::signal_arrives(int signal) {
  std::lock_guard<std::mutex> lock(guard_);
  if (signal_ == 0) signal_ = signal;
}

run_core::stop run_core::ending_of(ending how, int signal) {
  std::lock_guard<std::mutex> lock(guard_);
  if ((how == ending::completed || how == ending::failed_fast) && signal_ != 0)
    return {ending::interrupted, signal_};
  if (stop_ && stop_->how == how && signal == 0) return {how, stop_->signal};
  return {how, signal};
}

run_core::decision run_core::record_ending(ending how, int signal, int error,
                                           const std::vector<request_plan>& rest, double ms) {
  decision chosen;
  stop taken = ending_of(how, signal);
  chosen.how = taken.how;
  chosen.signal = taken.signal;
  std::lock_guard<std::mutex> lock(guard_);
  const run_setup& setup = state_.setup;
  // A script read before the run (-f, the arguments) had its --limits
  // names checked then; one read as it runs is whole only at its end. A
  // run cut short may not have reached the lines or the request that
  // would have used them, so it is refused only when it went to its end.
  if (chosen.how == ending::completed && !setup.from_arguments && setup.script_file.empty())
    chosen.limits_refused = limits_naming_no_measurement(setup.limit_overrides, measurement_names_);
  chosen.config_refused = chosen.limits_refused.empty() && chosen.how == ending::completed &&
                          setup.strict && !config_unread_.empty();
  if (!chosen.limits_refused.empty() || chosen.config_refused) chosen.how = ending::bad_input;
  // By name: the fields a run fills in later start empty.
  run_end ended;
  ended.how = chosen.how;
  ended.signal = chosen.signal;
  ended.error = error;
  ended.current_index = current_ ? last_->index : 0;
  state_.end = ended;
  tell([this](run_listener* l) { l->run_ending(state_); });

  if (current_) {
    request& q = *last_;
    decide_cut_short(&q, chosen.how, ms);
    if (q.plan.expected.retry && q.attempt == 0) q.attempt = 1;
    q.final_attempt = true;
    take_commands(&q);
    current_ = false;
    running_ = false;
    decided(q);
  }

  for (const request_plan& plan : rest) record_left(plan, outcome::not_run);
  return chosen;
}

void run_core::script_read(std::string sha256) {
  std::lock_guard<std::mutex> lock(guard_);
  // Held apart from state_.end, which record_ending() replaces whole; finish() copies it in.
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
  bool lost = an_output_lost();
  if (lost) end.exit_status = with_lost_output(end.exit_status);
  finished_ = true;
  // A file that fails on its last writing changes the status for the
  // listeners after it: the report's end record, heard last, agrees.
  for (run_listener* listener : listeners_) {
    listener->run_ends(state_);
    if (!lost && an_output_lost()) {
      lost = true;
      end.exit_status = with_lost_output(end.exit_status);
    }
  }
  return end.exit_status;
}

std::size_t run_core::entries_kept() {
  std::lock_guard<std::mutex> lock(guard_);
  std::size_t kept = running_commands_.size() + running_threads_.size() + unattributed_.size() +
                     measurement_names_.size();
  // The 1 is the request itself: with two replies, one command and no measurements it adds 4.
  if (last_) kept += 1 + last_->replies.size() + last_->command_ids.size() + last_->measured.size();
  return kept;
}

}  // namespace mmi
