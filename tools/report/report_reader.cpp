/*
 * Turns report text into a run: read_report cuts the stream into bounded lines, add_record parses
 * each as JSON and picks the path by record kind, and the helpers fill the model. The header has
 * to come before the requests, because its strict flag takes part in judging them. Optional fields
 * that are missing or of the wrong type fall back to defaults. A refusal returns false with a
 * reason, to which read_report adds the line number; what was merged into the run before it stays
 * there.
 */
#include "tools/report/report_reader.h"

#include <cerrno>
#include <cstring>
#include <ios>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mmi {

namespace {

using nlohmann::json;

// A missing key and a value of another type both read as empty. find() on a JSON value that is not
// an object gives end(), so these helpers can run before the caller has checked is_object().
std::string text_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<double> number_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// A number written with a fraction, such as 3.0, is not an integer to the parser and counts as
// absent.
std::optional<int> int_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int>();
}

bool flag_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The reference points into object or at the static empty array, so it can be looped over directly
// while object lives.
const json& array_of(const json& object, const char* key) {
  static const json kEmpty = json::array();
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

// A time the run's clocks can give: CLOCK_MONOTONIC milliseconds are
// positive and far below this (about 31 years).
constexpr double kLatestMs = 1e12;

// An absent time passes, since a command or request may have no end yet.
bool sane(std::optional<double> ms) { return !ms || (*ms >= 0 && *ms <= kLatestMs); }

// What no run can have left, or "": a time out of range, an end before its
// start.
std::string impossible_span(const char* what, long id, std::optional<double> start,
                            std::optional<double> end) {
  // Only times that are present are checked, and equal ones pass: 500 to 500 is accepted, 500 to
  // 499.9 refused.
  std::string name = std::string(what) + " " + std::to_string(id);
  if (!sane(start) || !sane(end)) return name + ": a time outside 0 to 1e12 ms";
  if (start && end && *end < *start) return name + ": ends before it starts";
  return "";
}

// An end carries the same fields whether it came inside its command or
// in a later record's "ends".
void take_end(command* c, const json& end) {
  // Only fields present in this record are written, so a later end without a status keeps the one
  // taken earlier.
  if (auto ms = number_of(end, "end_ms")) c->end_ms = ms;
  if (auto status = int_of(end, "status")) c->status = status;
  if (auto code = int_of(end, "exit_code")) c->exit_code = code;
  if (auto sig = int_of(end, "signal")) c->signal = sig;
}

bool take_events(run* r, const json& record, std::string* error) {
  for (const json& item : array_of(record, "commands")) {
    auto id = int_of(item, "id");
    auto start = number_of(item, "start_ms");
    if (!item.is_object() || !id || !start) {
      *error = "a command without id or start_ms";
      return false;
    }
    // A repeated id overwrites the fields set here, while take_end leaves recorded end fields
    // alone unless the item has its own.
    command* c = command_by_id(*r, *id);
    c->thread = int_of(item, "thread").value_or(0);
    c->call = text_of(item, "call");
    c->text = text_of(item, "text");
    c->start_ms = *start;
    c->failed_on_purpose = flag_of(item, "failed_on_purpose");
    take_end(c, item);
    if (*error = impossible_span("command", c->id, c->start_ms, c->end_ms); !error->empty())
      return false;
  }
  for (const json& item : array_of(record, "ends")) {
    auto id = int_of(item, "id");
    if (!item.is_object() || !id) {
      *error = "an end without id";
      return false;
    }
    command* c = command_by_id(*r, *id);
    take_end(c, item);
    // The start may come from an earlier record: a command started at 1200 there and ended at 1100
    // here is refused.
    if (*error = impossible_span("command", c->id, c->start_ms, c->end_ms); !error->empty())
      return false;
  }
  for (const json& item : array_of(record, "threads")) {
    auto id = int_of(item, "id");
    if (!item.is_object() || !id) {
      *error = "a thread without id";
      return false;
    }
    thread_span* t = thread_by_id(*r, *id);
    if (auto ms = number_of(item, "start_ms")) t->start_ms = ms;
    if (auto ms = number_of(item, "end_ms")) t->end_ms = ms;
    // The flag is only ever turned on, so a later record that lacks it does not clear it.
    if (flag_of(item, "failed_on_purpose")) t->failed_on_purpose = true;
    if (*error = impossible_span("thread", t->id, t->start_ms, t->end_ms); !error->empty())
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
  // The replies are joined with nothing between them before being split into lines, so a line sent
  // in two pieces becomes one again.
  std::string all;
  for (const reply& each : q->replies) all += each.text;
  q->received = reply_lines(all);
  q->no_reply = flag_of(record, "no_reply");
  const json* expectation = nullptr;
  if (auto found = record.find("expectation"); found != record.end() && found->is_object())
    expectation = &*found;
  if (expectation) {
    for (const json& line : array_of(*expectation, "expected")) {
      if (!line.is_string()) continue;
      std::string why;
      // The lines are parsed anew from their source text; one that add_expectation rejects refuses
      // the whole record.
      if (!add_expectation(line.get<std::string>(), &q->plan.expected, &why)) {
        *error = "request " + std::to_string(q->index) + ": the expectation line \"" +
                 line.get<std::string>() + "\": " + why;
        return false;
      }
    }
  }
  // Without a verdict there is nothing to check against, and checked keeps its initial value.
  if (q->verdict) q->checked = check(q->plan.expected, q->received, *q->verdict);
  // Silence counts against a request only in a strict run and when the script expected nothing;
  // otherwise the expectations decide.
  q->silent_under_strict = strict && q->no_reply && !q->plan.expected.any();
  return true;
}

// The script's pauses listed in a record.
bool take_pauses(run* r, const json& record, std::string* error) {
  for (const json& item : array_of(record, "pauses")) {
    auto start = number_of(item, "start_ms");
    auto end = number_of(item, "end_ms");
    if (!item.is_object() || !start || !end) {
      *error = "a pause without start_ms or end_ms";
      return false;
    }
    pause_span made;
    made.line = int_of(item, "line").value_or(0);
    made.planned_ms = int_of(item, "ms").value_or(0);
    made.start_ms = *start;
    made.end_ms = *end;
    made.round = int_of(item, "round").value_or(0);
    made.teardown = flag_of(item, "teardown");
    if (*error = impossible_span("pause at line", made.line, start, end); !error->empty())
      return false;
    // Added only once its span has passed, so a refused pause never enters the run.
    r->pauses.push_back(made);
  }
  return true;
}

// Where the script's flow put the request: its attempt, round, teardown.
void take_flow(const json& record, request* q) {
  q->attempt = int_of(record, "attempt").value_or(0);
  // Anything but a boolean leaves the request's initial value, unlike flag_of, which would read it
  // as false.
  if (auto final = record.find("final"); final != record.end() && final->is_boolean())
    q->final_attempt = final->get<bool>();
  q->round = int_of(record, "round").value_or(0);
  q->plan.teardown = flag_of(record, "teardown");
}

// The request is built in a local and moved into the run last, so a refusal in here adds no
// request.
bool take_request(run* r, const json& record, bool strict, std::string* error) {
  request q;
  // Without an index the request takes the next position: 13 when 12 are already held.
  q.index = int_of(record, "index").value_or(static_cast<int>(r->requests.size()) + 1);
  q.plan.line = int_of(record, "line").value_or(0);
  q.plan.text = text_of(record, "text");
  q.start_ms = number_of(record, "start_ms");
  q.end_ms = number_of(record, "end_ms");
  if (q.start_ms && !q.end_ms) {
    // A start of 1000 with a duration of 250 gives an end of 1250. This comes before the span
    // check, so a negative duration is refused there.
    if (auto duration = number_of(record, "duration_ms")) q.end_ms = *q.start_ms + *duration;
  }
  if (*error = impossible_span("request", q.index, q.start_ms, q.end_ms); !error->empty())
    return false;
  for (const json& item : array_of(record, "replies")) {
    if (!item.is_object()) continue;
    // A reply without a time is dropped, as it could not be placed on the timeline.
    if (auto ms = number_of(item, "ms")) q.replies.push_back({*ms, text_of(item, "text")});
  }
  q.verdict = int_of(record, "verdict");
  for (const json& item : array_of(record, "measurements")) {
    if (!item.is_object()) continue;
    measurement_result m;
    m.name = text_of(item, "name");
    m.value = number_of(item, "value");
    m.unit = text_of(item, "unit");
    m.bounds.low = number_of(item, "low");
    m.bounds.high = number_of(item, "high");
    // Derived, not read: low 5 with high 5 is exact, a single bound is not.
    m.bounds.exact = m.bounds.low && m.bounds.high && *m.bounds.low == *m.bounds.high;
    m.passed = text_of(item, "outcome") == "pass";
    m.reason = text_of(item, "reason");
    q.measured.push_back(std::move(m));
  }
  std::string result = text_of(record, "outcome");
  if (result.empty()) {
    // With no outcome recorded it is derived: no start means not run, verdict 0 means pass, and
    // another verdict or none at all means fail.
    q.result = !q.start_ms ? outcome::not_run : q.verdict == 0 ? outcome::pass : outcome::fail;
  } else if (!outcome_from_name(result, &q.result)) {
    *error = "unknown outcome \"" + result + "\"";
    return false;
  }
  take_flow(record, &q);
  // Needs the result, replies and verdict set above, so it cannot move ahead of them.
  if (!take_judgement(record, strict, &q, error)) return false;
  // A corrected record replaces the request's first one.
  if (flag_of(record, "corrected") && !r->requests.empty() && r->requests.back().index == q.index) {
    // Only the latest request can be replaced, and none of the first record's request fields
    // survive; a corrected record with another index is appended.
    q.corrected = true;
    r->requests.back() = std::move(q);
    return true;
  }
  r->requests.push_back(std::move(q));
  return true;
}

}  // namespace

bool add_record(run* into, const std::string& line, std::string* error) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
  // The last argument turns exceptions off: a syntax error yields a discarded value, tested below.
  json record = json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  std::string kind = text_of(record, "record");
  if (kind == "header") {
    into->begun = true;
    into->start_ms = number_of(record, "start_ms").value_or(0);
    if (!sane(into->start_ms)) {
      *error = "the header: a time outside 0 to 1e12 ms";
      return false;
    }
    into->start_utc = text_of(record, "start_utc");
    into->setup.host_version = text_of(record, "mmi_host_version");
    into->setup.module_path = text_of(record, "module_path");
    into->setup.strict = flag_of(record, "strict");
    // Returns before take_events, so commands or pauses in a header are not read.
    return true;
  }
  if (kind == "request") {
    if (!take_request(into, record, into->setup.strict, error)) return false;
  } else if (kind == "end") {
    run_end end;
    std::string ended = text_of(record, "ended");
    if (!ended.empty() && !ending_from_name(ended, &end.how)) {
      *error = "unknown ending \"" + ended + "\"";
      return false;
    }
    end.signal = int_of(record, "signal").value_or(0);
    end.exit_status = int_of(record, "exit_status").value_or(0);
    end.total_ms = number_of(record, "total_ms");
    into->end = end;
  } else {
    *error = "unknown record kind \"" + kind + "\"";
    return false;
  }
  // Request and end records alike may carry commands, ends, threads and pauses. By now the request
  // itself is already in the run, even if one of these is refused.
  return take_events(into, record, error) && take_pauses(into, record, error);
}

namespace {

// One line into *line, at most kLongestReportLine bytes. False at the end.
enum class line_read { line, last_unterminated, end, too_long };
// Reads the stream buffer directly, so a failure it throws reaches read_report instead of being
// turned into a stream state, and the line stops growing at its bound.
line_read next_line(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* source = in.rdbuf();
  for (;;) {
    int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      return line->empty() ? line_read::end : line_read::last_unterminated;
    }
    if (c == '\n') return line_read::line;
    // The line feed is tested first, so a line of exactly the bound passes and one byte more does
    // not.
    if (line->size() == kLongestReportLine) return line_read::too_long;
    line->push_back(static_cast<char>(c));
  }
}

}  // namespace

bool read_report(std::istream& in, run* into, std::string* error) {
  std::string line;
  std::uint64_t total = 0;
  for (int number = 1;; ++number) {
    line_read got;
    // A file that fails to read (an I/O error) throws from the stream's buffer.
    try {
      got = next_line(in, &line);
    } catch (const std::ios_base::failure&) {
      // Saved first, because building the message could change errno.
      int why = errno;
      *error = "line " + std::to_string(number) + ": cannot be read (" +
               (why != 0 ? std::strerror(why) : "a read error") + ")";
      return false;
    }
    if (got == line_read::end) break;
    if (got == line_read::too_long) {
      *error = "line " + std::to_string(number) + ": longer than " +
               std::to_string(kLongestReportLine >> 20) + " MiB, not a report";
      return false;
    }
    // The extra one counts the line feed, so blank lines use up the bound too.
    total += line.size() + 1;
    if (total > kLargestReport) {
      *error = "line " + std::to_string(number) + ": past " + std::to_string(kLargestReport >> 30) +
               " GiB, not a report";
      return false;
    }
    std::string why;
    if (add_record(into, line, &why)) continue;
    // Any refusal of an unterminated last line is forgiven, not just broken JSON. If such a line
    // is accepted, the next read finds the end.
    if (got == line_read::last_unterminated) break;
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace mmi
