/*
 * Turns the events of a run into JSON records. Commands, threads and pauses gather in lists until
 * the next request or closing record, where write_record takes them in and empties the lists. An
 * id listed without an end moves to an open set, and its end then goes out in a later record as a
 * short entry. A command that starts and ends between two records is one full entry. The running
 * commands are also tracked apart from these lists, because a timeout has to name one even after a
 * record has listed it.
 */
#include "tools/report/jsonl_writer.h"

#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "records/outcomes.h"
#include "records/writer.h"

namespace mmi {

namespace {

using json = nlohmann::ordered_json;
namespace field = records::field;
namespace kind = records::kind;

// An empty string goes out as null, so a reader has one form for a value that was not given.
json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

template <typename T>
json or_null(const std::optional<T>& value) {
  // Tests whether there is a value, not what it is: an exit code of 0 goes out as 0, not as null.
  return value ? json(*value) : json(nullptr);
}

// The full entry, written once per command. Without an end yet it has null for end_ms, and
// end_json supplies the end later.
json command_json(const command& c) {
  return {{field::kId, c.id},
          {field::kThread, c.thread},
          {field::kCall, c.call},
          {field::kText, c.text},
          {field::kStartMs, rounded_ms(c.start_ms)},
          {field::kEndMs, c.end_ms ? json(rounded_ms(*c.end_ms)) : json(nullptr)},
          {field::kStatus, or_null(c.status)},
          {field::kExitCode, or_null(c.exit_code)},
          {field::kSignal, or_null(c.signal)},
          {field::kFailedOnPurpose, c.failed_on_purpose}};
}

// Taken from the full entry, so that times are rounded and gaps written as null in the same way in
// both forms. The id is what ties the end to its start.
json end_json(const command& c) {
  json whole = command_json(c);
  return {{field::kId, c.id},
          {field::kEndMs, whole[field::kEndMs]},
          {field::kStatus, whole[field::kStatus]},
          {field::kExitCode, whole[field::kExitCode]},
          {field::kSignal, whole[field::kSignal]}};
}

// With whole false this is the short form for a thread an earlier record listed: its id and its
// end.
json thread_json(const thread_span& t, bool whole) {
  json out = {{field::kId, t.id}};
  if (whole) out[field::kStartMs] = t.start_ms ? json(rounded_ms(*t.start_ms)) : json(nullptr);
  out[field::kEndMs] = t.end_ms ? json(rounded_ms(*t.end_ms)) : json(nullptr);
  if (whole) out[field::kFailedOnPurpose] = t.failed_on_purpose;
  return out;
}

// Null when the script expects nothing of the request, so that "met" appears only where there was
// something to meet.
json expectation_json(const request& q) {
  const expectations& expected = q.plan.expected;
  if (!expected.any()) return nullptr;
  // Made an array from the start, so that no received lines give [] and not null.
  json received = json::array();
  for (const std::string& line : q.received) received.push_back(line);
  // A request that never started has null here, since false would read as an expectation that was
  // checked and missed.
  return {{field::kMet, q.start_ms ? json(q.checked.met) : json(nullptr)},
          {field::kVerdict, or_null(expected.verdict)},
          {field::kExpected, expected.source},
          {field::kReceived, received}};
}

// A limit that was not set is null, which keeps it apart from a limit of 0.
json measurement_json(const measurement_result& m) {
  return {{field::kName, m.name},
          {field::kValue, or_null(m.value)},
          {field::kUnit, m.unit.empty() ? json(nullptr) : json(m.unit)},
          {field::kLow, or_null(m.bounds.low)},
          {field::kHigh, or_null(m.bounds.high)},
          {field::kOutcome, m.passed ? records::kMeasurementPass : records::kMeasurementFail},
          {field::kReason, m.reason.empty() ? json(nullptr) : json(m.reason)}};
}

json pauses_json(const std::vector<pause_span>& pauses) {
  json listed = json::array();
  for (const pause_span& p : pauses) {
    // A line number of 0 or less means no script line to point to, and goes out as null.
    json made = {{field::kLine, p.line > 0 ? json(p.line) : json(nullptr)},
                 {field::kMs, p.planned_ms},
                 {field::kStartMs, rounded_ms(p.start_ms)},
                 {field::kEndMs, rounded_ms(p.end_ms)}};
    if (p.round > 0) made[field::kRound] = p.round;
    if (p.teardown) made[field::kTeardown] = true;
    listed.push_back(made);
  }
  return listed;
}

}  // namespace

namespace {

// What started since the previous record, as it stands now: a start and
// its end both before the record are listed once, ended. From the latest:
// what ends is most often what started last.
template <typename Entry>
void keep_new(std::vector<Entry>* started, const Entry& entry) {
  // An end whose start is not in the list changes nothing.
  for (auto at = started->rbegin(); at != started->rend(); ++at) {
    if (at->id == entry.id) {
      *at = entry;
      return;
    }
  }
}

}  // namespace

void jsonl_writer::command_starts(const run_state&, const command& c) {
  running_.started(c);
  new_commands_.push_back(c);
}

void jsonl_writer::command_ends(const run_state&, const command& c) {
  running_.ended(c);
  // erase() returns 1 only if a record has already listed the command as running. If command 7
  // starts during the first request and ends during the second, the first record shows it with a
  // null end and the second carries only its end.
  if (open_commands_.erase(c.id) != 0) {
    ended_commands_.push_back(c);
  } else {
    keep_new(&new_commands_, c);
  }
}

void jsonl_writer::thread_starts(const run_state&, const thread_span& t) {
  new_threads_.push_back(t);
}

void jsonl_writer::thread_ends(const run_state&, const thread_span& t) {
  // The same choice as for commands, with a set of its own, so a thread and a command may share an
  // id.
  if (open_threads_.erase(t.id) != 0) {
    ended_threads_.push_back(t);
  } else {
    keep_new(&new_threads_, t);
  }
}

// One record: one line, one write(), so a killed run leaves whole lines.
// Takes the shim's events since the previous record into it.
template <typename Record>
void jsonl_writer::write_record(Record* record) {
  json ends = json::array();
  for (const command& c : ended_commands_) ends.push_back(end_json(c));
  json commands = json::array();
  for (const command& c : new_commands_) {
    // The id has to be noted before the list is cleared; otherwise the command's end would find no
    // entry to go to and be lost.
    if (!c.end_ms) open_commands_.insert(c.id);
    commands.push_back(command_json(c));
  }
  json threads = json::array();
  for (const thread_span& t : ended_threads_) threads.push_back(thread_json(t, false));
  for (const thread_span& t : new_threads_) {
    if (!t.end_ms) open_threads_.insert(t.id);
    threads.push_back(thread_json(t, true));
  }
  // Pauses are a key only when there were some, while commands, ends and threads are present in
  // each record, if need be as empty arrays.
  if (!pauses_.empty()) {
    (*record)[field::kPauses] = pauses_json(pauses_);
    pauses_.clear();
  }
  // Cleared so that the next record does not list the same events again. The open sets stay, as
  // they span records.
  new_commands_.clear();
  ended_commands_.clear();
  new_threads_.clear();
  ended_threads_.clear();
  (*record)[field::kCommands] = commands;
  (*record)[field::kEnds] = ends;
  (*record)[field::kThreads] = threads;
  out_->write_record(records::line_of(*record));
}

void jsonl_writer::run_starts(const run_state& r) {
  const run_setup& setup = r.setup;
  json config = json::array();
  // Two strings in braces become a two-element array, so the settings are a list of pairs in the
  // order they are held.
  for (const auto& [key, value] : setup.config) config.push_back({key, value});
  json options = json::array();
  for (const std::string& given : setup.options) options.push_back(given);
  // The format's own fields first (the kind, the format), then the run's.
  json header = records::opening(kind::kHeader);
  // update() appends new keys after those already there, because ordered_json keeps the order of
  // insertion.
  header.update(
      json{{field::kHostVersion, text_or_null(setup.host_version)},
           {field::kModuleVersion, text_or_null(setup.module_version)},
           {field::kModulePath, setup.module_path},
           {field::kModuleBuildId, text_or_null(setup.module_build_id)},
           {field::kHost, setup.host_name},
           {field::kStartUtc, r.start_utc},
           {field::kStartMs, r.start_ms},
           {field::kStation, text_or_null(setup.station)},
           {field::kPhone, text_or_null(setup.phone)},
           {field::kConfig, config},
           {field::kRunMode, setup.run_mode},
           {field::kDispatch, setup.dispatch},
           {field::kSim, setup.sim},
           {field::kSimState, setup.sim ? json(setup.sim_state) : json(nullptr)},
           {field::kRequestsFrom, setup.from_arguments        ? "arguments"
                                  : setup.script_file.empty() ? "stdin"
                                                              : "file"},
           {field::kScript, text_or_null(setup.script)},
           // A -f file is read whole before the run; a stream's hash is
           // known at its end, and the closing record has it.
           {field::kScriptSha256, text_or_null(setup.script_sha256)},
           {field::kTimeoutS, setup.timeout_s > 0 ? json(setup.timeout_s) : json(nullptr)},
           {field::kStrict, setup.strict},
           {field::kFailFast, setup.fail_fast},
           {field::kOptions, options}});
  // After the others, so a reader of the earlier headers finds its keys in place.
  if (!setup.run_id.empty()) header[field::kRunId] = setup.run_id;
  header[field::kClock] = setup.clock;
  // Written directly, not through write_record, so the header has no command or thread lists and
  // leaves any waiting events to the next record.
  out_->write_record(records::line_of(header));
}

// Serves a corrected request too. Its fields are then built afresh from q, but the commands, ends
// and threads are only those reported since the first record, which emptied the lists.
void jsonl_writer::request_ends(const run_state&, const request& q) {
  json record = records::opening(kind::kRequest);
  record[field::kIndex] = q.index;
  record[field::kLine] = q.plan.line > 0 ? json(q.plan.line) : json(nullptr);
  record[field::kText] = q.plan.text;
  // A request that never started lacks these keys altogether; they are not written as null.
  if (q.start_ms) {
    json replies = json::array();
    for (const mmi::reply& each : q.replies)
      replies.push_back({{field::kMs, rounded_ms(each.ms)}, {field::kText, each.text}});
    // Without an end the start stands in for it, which gives a duration of 0.
    double end_ms = q.end_ms.value_or(*q.start_ms);
    record[field::kStartUtc] = q.start_utc;
    record[field::kStartMs] = rounded_ms(*q.start_ms);
    record[field::kEndMs] = rounded_ms(end_ms);
    // Rounded once from the exact difference, so it can differ slightly from the rounded end minus
    // the rounded start.
    record[field::kDurationMs] = rounded_ms(end_ms - *q.start_ms);
    record[field::kReplies] = replies;
    record[field::kVerdict] = or_null(q.verdict);
  }
  record[field::kOutcome] = outcome_name(q.result);
  record[field::kExpectation] = expectation_json(q);
  // False for a request that did not start or has no verdict, whatever q.no_reply holds.
  record[field::kNoReply] = q.start_ms && q.verdict && q.no_reply;
  record[field::kReplyDisagrees] = q.reply_disagrees;
  // Only where the script measures, so that records of scripts without
  // measurement lines stay as they were.
  if (!q.measured.empty()) {
    json measured = json::array();
    for (const measurement_result& m : q.measured) measured.push_back(measurement_json(m));
    record[field::kMeasurements] = measured;
  }
  if (q.corrected) record[field::kCorrected] = true;
  // The script's flow, only where it is used: a script without it gives
  // the records it always gave.
  if (q.attempt > 0) {
    record[field::kAttempt] = q.attempt;
    record[field::kFinal] = q.final_attempt;
  }
  if (q.round > 0) record[field::kRound] = q.round;
  if (q.plan.teardown) record[field::kTeardown] = true;
  // Only on a timeout that a command held up: other records stay as they were.
  if (q.result == outcome::timeout) {
    // Relies on running_ as it stands now: a command whose end has already been reported is not
    // named, and with none left the key is absent.
    if (std::optional<std::string> hung = running_.hung_in(q)) record[field::kHungIn] = *hung;
  }
  write_record(&record);
}

void jsonl_writer::pause_made(const run_state&, const pause_span& made) { pauses_.push_back(made); }

// r.end must be set before this call, as it is read without a test.
void jsonl_writer::run_ends(const run_state& r) {
  const tally& counted = r.counted;
  const run_end& end = *r.end;
  json closing = records::opening(kind::kEnd);
  closing.update(json{{field::kPassed, counted.passed},
                      {field::kFailed, counted.failed},
                      {field::kNotRun, counted.not_run},
                      {field::kTotalMs, rounded_ms(end.total_ms.value_or(0))},
                      {field::kEnded, ending_name(end.how)},
                      {field::kExitStatus, end.exit_status},
                      {field::kScriptSha256, text_or_null(end.script_sha256)}});
  // Only when there is one, so that other runs' records stay as they were.
  if (!end.config_unread.empty()) closing[field::kConfigUnread] = end.config_unread;
  if (end.how == ending::interrupted) closing[field::kSignal] = end.signal;
  if (counted.skipped > 0) closing[field::kSkipped] = counted.skipped;
  // Goes through write_record so that what was reported after the last request is still listed.
  // Anything still open then keeps its null end.
  write_record(&closing);
}

}  // namespace mmi
