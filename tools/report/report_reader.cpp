/*
 * Rebuilds a run from the JSON lines of its report. read_report() takes the lines in order and
 * add_record() sorts them: the header fills setup, a request goes through take_request(), and the
 * remaining kind becomes the run's end. Outcomes and measurements are taken as recorded, while
 * reply lines and expectation checks are worked out again in take_judgement(). Many missing or
 * mistyped fields get a default; a record that cannot be right ends the read with a reason. The
 * header has to come first, since requests are judged with its strict flag.
 */
#include "tools/report/report_reader.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/fields.h"
#include "records/outcomes.h"
#include "records/reader.h"

namespace mmi {

namespace {

using nlohmann::json;
namespace field = records::field;

// A missing key and a value that is no string both give "", so callers cannot tell them from an
// empty text.
std::string text_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Empty rather than 0 for what is not recorded, so that a command without an end differs from one
// that ended at 0.
std::optional<double> number_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<int> int_of(const json& object, const char* key) {
  auto found = object.find(key);
  // Takes 3 but not 3.0, which JSON reads as a floating-point number.
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int>();
}

bool flag_of(const json& object, const char* key) {
  auto found = object.find(key);
  // Only a JSON true counts; 1 or "true" gives false.
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

const json& array_of(const json& object, const char* key) {
  // Static, because a reference is returned: a missing array can then be looped over like an empty
  // one. A reference to a found array lives only as long as the record does.
  static const json kEmpty = json::array();
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

// A time the run's clocks can give: CLOCK_MONOTONIC milliseconds are
// positive and far below this (about 31 years).
constexpr double kLatestMs = 1e12;

// A time that is not recorded passes; callers that need one test for it themselves.
bool sane(std::optional<double> ms) { return !ms || (*ms >= 0 && *ms <= kLatestMs); }

// What no run can have left, or "": a time out of range, an end before its
// start.
std::string impossible_span(const char* what, long id, std::optional<double> start,
                            std::optional<double> end) {
  std::string name = std::string(what) + " " + std::to_string(id);
  if (!sane(start) || !sane(end)) return name + ": a time outside 0 to 1e12 ms";
  // Equal times are allowed: a span may take no measurable time.
  if (start && end && *end < *start) return name + ": ends before it starts";
  return "";
}

// An end carries the same fields whether it came inside its command or
// in a later record's field::kEnds.
void take_end(command* c, const json& end) {
  // Sets only what the record has. A command first recorded with its start alone gets its end from
  // a later record and keeps everything else.
  if (auto ms = number_of(end, field::kEndMs)) c->end_ms = ms;
  if (auto status = int_of(end, field::kStatus)) c->status = status;
  if (auto code = int_of(end, field::kExitCode)) c->exit_code = code;
  if (auto sig = int_of(end, field::kSignal)) c->signal = sig;
}

bool take_events(run* r, const json& record, std::string* error) {
  // Commands go before ends, so that an end in the same record is checked against the start its
  // command has just been given.
  for (const json& item : array_of(record, field::kCommands)) {
    // find() gives end() on a JSON value that is no object, so these lookups may come before the
    // is_object() test.
    auto id = int_of(item, field::kId);
    auto start = number_of(item, field::kStartMs);
    if (!item.is_object() || !id || !start) {
      *error = "a command without id or start_ms";
      return false;
    }
    command* c = command_by_id(*r, *id);
    c->thread = int_of(item, field::kThread).value_or(0);
    c->call = text_of(item, field::kCall);
    c->text = text_of(item, field::kText);
    c->start_ms = *start;
    c->failed_on_purpose = flag_of(item, field::kFailedOnPurpose);
    take_end(c, item);
    // impossible_span() gives "" for a span that can be, so the assignment also leaves *error
    // empty on success.
    if (*error = impossible_span("command", c->id, c->start_ms, c->end_ms); !error->empty())
      return false;
  }
  for (const json& item : array_of(record, field::kEnds)) {
    auto id = int_of(item, field::kId);
    if (!item.is_object() || !id) {
      *error = "an end without id";
      return false;
    }
    command* c = command_by_id(*r, *id);
    take_end(c, item);
    // Checked again with the end merged in: the start may come from an earlier record.
    if (*error = impossible_span("command", c->id, c->start_ms, c->end_ms); !error->empty())
      return false;
  }
  for (const json& item : array_of(record, field::kThreads)) {
    auto id = int_of(item, field::kId);
    if (!item.is_object() || !id) {
      *error = "a thread without id";
      return false;
    }
    thread_span* t = thread_by_id(*r, *id);
    // A thread's start and end may come in different records, so a missing field leaves the known
    // one alone, and the flag below is raised but never cleared.
    if (auto ms = number_of(item, field::kStartMs)) t->start_ms = ms;
    if (auto ms = number_of(item, field::kEndMs)) t->end_ms = ms;
    if (flag_of(item, field::kFailedOnPurpose)) t->failed_on_purpose = true;
    if (*error = impossible_span(field::kThread, t->id, t->start_ms, t->end_ms); !error->empty())
      return false;
  }
  return true;
}

// What the picture tells of a failure, as mmi-host judged it: the script's
// expectation lines again, the reply lines and how they measured up. The
// measurements' values are the record's own (--limits may have changed
// their bounds).
bool take_judgement(const json& record, bool strict, request* q, std::string* error) {
  // Only a request that returned and was judged on its replies has these.
  if (q->result != outcome::pass && q->result != outcome::fail) return true;
  // The texts are joined before they are split into lines, so a line sent as two replies, "rx" and
  // " ok", is seen as one. The replies therefore have to be read before this is called.
  std::string all;
  for (const reply& each : q->replies) all += each.text;
  q->received = reply_lines(all);
  q->no_reply = flag_of(record, field::kNoReply);
  const json* expectation = nullptr;
  if (auto found = record.find(field::kExpectation); found != record.end() && found->is_object())
    expectation = &*found;
  if (expectation) {
    for (const json& line : array_of(*expectation, field::kExpected)) {
      if (!line.is_string()) continue;
      std::string why;
      // A line that cannot be understood refuses the record; passing over it would judge the
      // request by fewer expectations than the script had.
      if (!add_expectation(line.get<std::string>(), &q->plan.expected, &why)) {
        *error = "request " + std::to_string(q->index) + ": the expectation line \"" +
                 line.get<std::string>() + "\": " + why;
        return false;
      }
    }
  }
  // Without a recorded verdict there is nothing to check against, and checked keeps its default.
  if (q->verdict) q->checked = check(q->plan.expected, q->received, *q->verdict);
  // Silence counts here only under strict and for a request with no expectations of its own.
  q->silent_under_strict = strict && q->no_reply && !q->plan.expected.any();
  return true;
}

// The script's pauses listed in a record.
bool take_pauses(run* r, const json& record, std::string* error) {
  for (const json& item : array_of(record, field::kPauses)) {
    auto start = number_of(item, field::kStartMs);
    auto end = number_of(item, field::kEndMs);
    // A command may still lack its end, but a pause needs both times.
    if (!item.is_object() || !start || !end) {
      *error = "a pause without start_ms or end_ms";
      return false;
    }
    pause_span made;
    made.line = int_of(item, field::kLine).value_or(0);
    made.planned_ms = int_of(item, field::kMs).value_or(0);
    made.start_ms = *start;
    made.end_ms = *end;
    made.round = int_of(item, field::kRound).value_or(0);
    made.teardown = flag_of(item, field::kTeardown);
    // A pause has no id, so its script line names it in the message.
    if (*error = impossible_span("pause at line", made.line, start, end); !error->empty())
      return false;
    r->pauses.push_back(made);
  }
  return true;
}

// Where the script's flow put the request: its attempt, round, teardown.
void take_flow(const json& record, request* q) {
  q->attempt = int_of(record, field::kAttempt).value_or(0);
  // Without the field final_attempt keeps its default, where flag_of() would make it false.
  if (auto final = record.find(field::kFinal); final != record.end() && final->is_boolean())
    q->final_attempt = final->get<bool>();
  q->round = int_of(record, field::kRound).value_or(0);
  q->plan.teardown = flag_of(record, field::kTeardown);
}

bool take_request(run* r, const json& record, bool strict, std::string* error) {
  request q;
  // A record without an index is numbered by its place: after two requests it gets 3.
  q.index = int_of(record, field::kIndex).value_or(static_cast<int>(r->requests.size()) + 1);
  q.plan.line = int_of(record, field::kLine).value_or(0);
  q.plan.text = text_of(record, field::kText);
  q.start_ms = number_of(record, field::kStartMs);
  q.end_ms = number_of(record, field::kEndMs);
  // A recorded end wins over the duration. Otherwise a start of 1000 and a duration of 250 give an
  // end of 1250, and a negative duration is caught by the span check below.
  if (q.start_ms && !q.end_ms) {
    if (auto duration = number_of(record, field::kDurationMs)) q.end_ms = *q.start_ms + *duration;
  }
  if (*error = impossible_span("request", q.index, q.start_ms, q.end_ms); !error->empty())
    return false;
  for (const json& item : array_of(record, field::kReplies)) {
    if (!item.is_object()) continue;
    // A reply without a time has no place in the run and is left out.
    if (auto ms = number_of(item, field::kMs))
      q.replies.push_back({*ms, text_of(item, field::kText)});
  }
  q.verdict = int_of(record, field::kVerdict);
  for (const json& item : array_of(record, field::kMeasurements)) {
    if (!item.is_object()) continue;
    measurement_result m;
    m.name = text_of(item, field::kName);
    m.value = number_of(item, field::kValue);
    m.unit = text_of(item, field::kUnit);
    m.bounds.low = number_of(item, field::kLow);
    m.bounds.high = number_of(item, field::kHigh);
    // Worked out from the bounds: low 3 and high 3 are exact, a single bound is not.
    m.bounds.exact = m.bounds.low && m.bounds.high && *m.bounds.low == *m.bounds.high;
    // Any other word, or none, counts as not passed.
    m.passed = text_of(item, field::kOutcome) == records::kMeasurementPass;
    m.reason = text_of(item, field::kReason);
    q.measured.push_back(std::move(m));
  }
  std::string result = text_of(record, field::kOutcome);
  if (result.empty()) {
    // For a record without an outcome: no start means not run, verdict 0 a pass, and any other
    // verdict or a missing one a fail.
    q.result = !q.start_ms ? outcome::not_run : q.verdict == 0 ? outcome::pass : outcome::fail;
  } else if (!outcome_from_name(result, &q.result)) {
    *error = "unknown outcome \"" + result + "\"";
    return false;
  }
  take_flow(record, &q);
  // Needs the result, the index, the replies and the verdict, which are all set above.
  if (!take_judgement(record, strict, &q, error)) return false;
  // A corrected record replaces the request's first one.
  if (flag_of(record, field::kCorrected) && !r->requests.empty() &&
      r->requests.back().index == q.index) {
    q.corrected = true;
    // Only the latest request can be replaced; a corrected record with another index is appended
    // like a new one.
    r->requests.back() = std::move(q);
    return true;
  }
  r->requests.push_back(std::move(q));
  return true;
}

// Takes one record into the run; false, with the reason, for one that no
// run can have written.
bool add_record(run* into, const records::record& read, std::string* error) {
  const json& record = read.fields;
  if (read.kind == records::record_kind::header) {
    into->begun = true;
    into->start_ms = number_of(record, field::kStartMs).value_or(0);
    if (!sane(into->start_ms)) {
      *error = "the header: a time outside 0 to 1e12 ms";
      return false;
    }
    into->start_utc = text_of(record, field::kStartUtc);
    into->setup.host_version = text_of(record, field::kHostVersion);
    into->setup.module_path = text_of(record, field::kModulePath);
    into->setup.strict = flag_of(record, field::kStrict);
    // What the picture's headline names.
    into->setup.station = text_of(record, field::kStation);
    into->setup.phone = text_of(record, field::kPhone);
    into->setup.script = text_of(record, field::kScript);
    into->setup.from_arguments = text_of(record, field::kRequestsFrom) == "arguments";
    return true;
  }
  if (read.kind == records::record_kind::request) {
    if (!take_request(into, record, into->setup.strict, error)) return false;
  } else {
    // Whatever is neither header nor request is read as the run's end.
    run_end end;
    std::string ended = text_of(record, field::kEnded);
    // A missing ending keeps the default of end.how; an unknown word is refused.
    if (!ended.empty() && !ending_from_name(ended, &end.how)) {
      *error = "unknown ending \"" + ended + "\"";
      return false;
    }
    end.signal = int_of(record, field::kSignal).value_or(0);
    end.exit_status = int_of(record, field::kExitStatus).value_or(0);
    end.total_ms = number_of(record, field::kTotalMs);
    into->end = end;
  }
  // Commands, threads and pauses can come with a request or with the end. The header has returned
  // by now, so it is not searched for them.
  return take_events(into, record, error) && take_pauses(into, record, error);
}

}  // namespace

bool read_report(std::istream& in, run* into, std::string* error) {
  records::reader lines(in);
  records::line_kind what = records::line_kind::record;
  records::record read;
  std::string why;
  auto refused = [&](const std::string& reason) {
    *error = "line " + std::to_string(lines.line_number()) + ": " + reason;
    return false;
  };
  while (lines.next(&what, &read, &why)) {
    // Tested before the record is taken, so that input without end is given up. The shift by 30
    // turns bytes into GiB for the message.
    if (lines.bytes_read() > kLargestReport)
      return refused("past " + std::to_string(kLargestReport >> 30) + " GiB, not a report");
    // What a run killed while writing leaves: dropped.
    if (what == records::line_kind::cut_short) break;
    // A record that was taken goes on to the next line. One that was refused on a last line
    // without a line end stops the reading without an error, as a killed run can leave it.
    // Anything else is reported with its line number.
    if (what == records::line_kind::record && add_record(into, read, &why)) continue;
    if (what == records::line_kind::record && !lines.line_ended()) break;
    return refused(why);
  }
  // Also reached for empty input or a run without an end; the caller tells these by begun and end.
  return true;
}

}  // namespace mmi
