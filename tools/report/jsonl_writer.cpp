#include "tools/report/jsonl_writer.h"

#include <nlohmann/json.hpp>

namespace mmi {

namespace {

using json = nlohmann::ordered_json;

// 2: the header's format, script, script_sha256 and options, the closing
// record's script_sha256.
constexpr int kReportFormat = 2;

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json command_json(const command& c) {
  return {{"id", c.id},
          {"thread", c.thread},
          {"call", c.call},
          {"text", c.text},
          {"start_ms", rounded_ms(c.start_ms)},
          {"end_ms", c.end_ms ? json(rounded_ms(*c.end_ms)) : json(nullptr)},
          {"status", or_null(c.status)},
          {"exit_code", or_null(c.exit_code)},
          {"signal", or_null(c.signal)},
          {"failed_on_purpose", c.failed_on_purpose}};
}

json end_json(const command& c) {
  json whole = command_json(c);
  return {{"id", c.id},
          {"end_ms", whole["end_ms"]},
          {"status", whole["status"]},
          {"exit_code", whole["exit_code"]},
          {"signal", whole["signal"]}};
}

json thread_json(const thread_span& t, bool whole) {
  json out = {{"id", t.id}};
  if (whole) out["start_ms"] = t.start_ms ? json(rounded_ms(*t.start_ms)) : json(nullptr);
  out["end_ms"] = t.end_ms ? json(rounded_ms(*t.end_ms)) : json(nullptr);
  if (whole) out["failed_on_purpose"] = t.failed_on_purpose;
  return out;
}

json expectation_json(const request& q) {
  const expectations& expected = q.plan.expected;
  if (!expected.any()) return nullptr;
  json received = json::array();
  for (const std::string& line : q.received) received.push_back(line);
  return {{"met", q.start_ms ? json(q.checked.met) : json(nullptr)},
          {"verdict", or_null(expected.verdict)},
          {"expected", expected.source},
          {"received", received}};
}

json measurement_json(const measurement_result& m) {
  return {{"name", m.name},
          {"value", or_null(m.value)},
          {"unit", m.unit.empty() ? json(nullptr) : json(m.unit)},
          {"low", or_null(m.bounds.low)},
          {"high", or_null(m.bounds.high)},
          {"outcome", m.passed ? "pass" : "fail"},
          {"reason", m.reason.empty() ? json(nullptr) : json(m.reason)}};
}

json pauses_json(const std::vector<pause_span>& pauses) {
  json listed = json::array();
  for (const pause_span& p : pauses) {
    json made = {{"line", p.line > 0 ? json(p.line) : json(nullptr)},
                 {"ms", p.planned_ms},
                 {"start_ms", rounded_ms(p.start_ms)},
                 {"end_ms", rounded_ms(p.end_ms)}};
    if (p.round > 0) made["round"] = p.round;
    if (p.teardown) made["teardown"] = true;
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
  for (auto at = started->rbegin(); at != started->rend(); ++at) {
    if (at->id == entry.id) {
      *at = entry;
      return;
    }
  }
}

}  // namespace

void jsonl_writer::command_starts(const run_state&, const command& c) {
  new_commands_.push_back(c);
}

void jsonl_writer::command_ends(const run_state&, const command& c) {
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
    if (!c.end_ms) open_commands_.insert(c.id);
    commands.push_back(command_json(c));
  }
  json threads = json::array();
  for (const thread_span& t : ended_threads_) threads.push_back(thread_json(t, false));
  for (const thread_span& t : new_threads_) {
    if (!t.end_ms) open_threads_.insert(t.id);
    threads.push_back(thread_json(t, true));
  }
  if (!pauses_.empty()) {
    (*record)["pauses"] = pauses_json(pauses_);
    pauses_.clear();
  }
  new_commands_.clear();
  ended_commands_.clear();
  new_threads_.clear();
  ended_threads_.clear();
  (*record)["commands"] = commands;
  (*record)["ends"] = ends;
  (*record)["threads"] = threads;
  out_->write_record(record->dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

void jsonl_writer::run_starts(const run_state& r) {
  const run_setup& setup = r.setup;
  json config = json::array();
  for (const auto& [key, value] : setup.config) config.push_back({key, value});
  json options = json::array();
  for (const std::string& given : setup.options) options.push_back(given);
  json header = {{"record", "header"},
                 {"format", kReportFormat},
                 {"mmi_host_version", text_or_null(setup.host_version)},
                 {"module_version", text_or_null(setup.module_version)},
                 {"module_path", setup.module_path},
                 {"module_build_id", text_or_null(setup.module_build_id)},
                 {"host", setup.host_name},
                 {"start_utc", r.start_utc},
                 {"start_ms", r.start_ms},
                 {"station", text_or_null(setup.station)},
                 {"phone", text_or_null(setup.phone)},
                 {"config", config},
                 {"run_mode", setup.run_mode},
                 {"dispatch", setup.dispatch},
                 {"sim", setup.sim},
                 {"sim_state", setup.sim ? json(setup.sim_state) : json(nullptr)},
                 {"requests_from", setup.from_arguments        ? "arguments"
                                   : setup.script_file.empty() ? "stdin"
                                                               : "file"},
                 {"script", text_or_null(setup.script)},
                 // A -f file is read whole before the run; a stream's hash is
                 // known at its end, and the closing record has it.
                 {"script_sha256", text_or_null(setup.script_sha256)},
                 {"timeout_s", setup.timeout_s > 0 ? json(setup.timeout_s) : json(nullptr)},
                 {"strict", setup.strict},
                 {"fail_fast", setup.fail_fast},
                 {"options", options}};
  // After the others, so a reader of the earlier headers finds its keys in place.
  if (!setup.run_id.empty()) header["run_id"] = setup.run_id;
  header["clock"] = setup.clock;
  out_->write_record(header.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

void jsonl_writer::request_ends(const run_state&, const request& q) {
  json record = {{"record", "request"},
                 {"index", q.index},
                 {"line", q.plan.line > 0 ? json(q.plan.line) : json(nullptr)},
                 {"text", q.plan.text}};
  if (q.start_ms) {
    json replies = json::array();
    for (const mmi::reply& each : q.replies)
      replies.push_back({{"ms", rounded_ms(each.ms)}, {"text", each.text}});
    double end_ms = q.end_ms.value_or(*q.start_ms);
    record["start_utc"] = q.start_utc;
    record["start_ms"] = rounded_ms(*q.start_ms);
    record["end_ms"] = rounded_ms(end_ms);
    record["duration_ms"] = rounded_ms(end_ms - *q.start_ms);
    record["replies"] = replies;
    record["verdict"] = or_null(q.verdict);
  }
  record["outcome"] = outcome_name(q.result);
  record["expectation"] = expectation_json(q);
  record["no_reply"] = q.start_ms && q.verdict && q.no_reply;
  record["reply_disagrees"] = q.reply_disagrees;
  // Only where the script measures, so that records of scripts without
  // measurement lines stay as they were.
  if (!q.measured.empty()) {
    json measured = json::array();
    for (const measurement_result& m : q.measured) measured.push_back(measurement_json(m));
    record["measurements"] = measured;
  }
  if (q.corrected) record["corrected"] = true;
  // The script's flow, only where it is used: a script without it gives
  // the records it always gave.
  if (q.attempt > 0) {
    record["attempt"] = q.attempt;
    record["final"] = q.final_attempt;
  }
  if (q.round > 0) record["round"] = q.round;
  if (q.plan.teardown) record["teardown"] = true;
  write_record(&record);
}

void jsonl_writer::pause_made(const run_state&, const pause_span& made) { pauses_.push_back(made); }

void jsonl_writer::run_ends(const run_state& r) {
  const tally& counted = r.counted;
  const run_end& end = *r.end;
  json closing = {{"record", "end"},
                  {"passed", counted.passed},
                  {"failed", counted.failed},
                  {"not_run", counted.not_run},
                  {"total_ms", rounded_ms(end.total_ms.value_or(0))},
                  {"ended", ending_name(end.how)},
                  {"exit_status", end.exit_status},
                  {"script_sha256", text_or_null(end.script_sha256)}};
  // Only when there is one, so that other runs' records stay as they were.
  if (!end.config_unread.empty()) closing["config_unread"] = end.config_unread;
  if (end.how == ending::interrupted) closing["signal"] = end.signal;
  if (counted.skipped > 0) closing["skipped"] = counted.skipped;
  write_record(&closing);
}

}  // namespace mmi
