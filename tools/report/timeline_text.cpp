/*
 * Turns a run and its requests into the strings the picture shows: durations, reasons, tags, hover
 * titles and the headline. request_title() builds on band_reason(), which asks hung_in() about a
 * request that was cut off and failure_causes() about one that failed. as_in_report() rewrites
 * texts as a report read back would hold them, and one_line() folds those that must stay on one
 * line. Nothing here keeps state; the run passed in is only read.
 */
#include "tools/report/timeline_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/report/failure_reason.h"
#include "tools/report/timeline_style.h"
#include "tools/report/timeline_view.h"

namespace mmi::picture {
namespace {

// The command a request that never returned was in: the last one started
// while it ran that was still running when it ended, else the last one
// started while it ran. By time, as a report read back has it.
const command* hung_in(const run& r, const request& q) {
  // Without a start time there is no span to look in; a request without an end is taken to last
  // until the run's latest time.
  if (!q.start_ms) return nullptr;
  double until = q.end_ms.value_or(last_ms(r));
  const command* last = nullptr;
  const command* running = nullptr;
  for (const command& c : r.commands) {
    if (c.start_ms < *q.start_ms || c.start_ms > until) continue;
    last = &c;
    // A command still going at the end outranks one started later that had finished. With a
    // request from 100 to 500, B from 150 without an end and C from 300 to 350, last is C but
    // running is B, and B is returned.
    if (!c.end_ms || *c.end_ms >= until) running = &c;
  }
  return running != nullptr ? running : last;
}

}  // namespace

std::string duration_text(double ms) {
  char text[32];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%.0f ms", ms);
  } else if (ms < 10000) {
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  } else if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000);
  } else {
    // Rounding to whole seconds before the split keeps the seconds part below 60: 119600 ms is 120
    // s and gives 2:00, and 125000 ms gives 2:05.
    long seconds = std::lround(ms / 1000);
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string short_duration_text(double ms) {
  std::string text = duration_text(ms);
  std::size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.erase(blank, 1);
}

std::string result_text(const command& c) {
  // The order decides where several fields are set: the deliberate failure wins even over a
  // missing end, and a signal over an exit code.
  if (c.failed_on_purpose) return "failed on purpose (MMI_FAULT)";
  if (!c.end_ms) return "no end recorded";
  if (c.signal) return "ended by signal " + std::to_string(*c.signal);
  if (c.exit_code) return "exit " + std::to_string(*c.exit_code);
  if (c.status) return "status " + std::to_string(*c.status);
  return "ended";
}

std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string as_in_report(const std::string& text) {
  using nlohmann::json;
  // dump() throws on bytes that are not UTF-8 unless told to replace them. Parsing the result
  // takes the quotes and escapes off again, which leaves the text itself. Valid UTF-8 comes back
  // as it was, so a second pass changes nothing.
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

request as_in_report(const request& drawn) {
  request q = drawn;
  q.plan.text = as_in_report(q.plan.text);
  for (reply& m : q.replies) m.text = as_in_report(m.text);
  return q;
}

// The texts in setup stay as they are here; headline() and script_shown() convert the ones they
// show themselves.
run as_in_report(const run& drawn) {
  run r = drawn;
  r.start_utc = as_in_report(r.start_utc);
  for (request& q : r.requests) q = as_in_report(q);
  for (command& c : r.commands) c.text = as_in_report(c.text);
  return r;
}

// Why a request did not pass, in a few words for its band: its first
// cause (failure_reason.h), or the command it hung in. Empty for one that
// passed or failed by its verdict alone.
std::string band_reason(const run& r, const request& q) {
  if (q.result == outcome::timeout || q.result == outcome::interrupted) {
    const command* c = hung_in(r, q);
    std::string how = q.result == outcome::timeout ? "timed out" : "interrupted";
    // A request that was cut off without a command started in its span gets no reason at all.
    return c == nullptr ? "" : how + " in: " + one_line(as_in_report(c->text));
  }
  if (q.result != outcome::fail) return "";
  // The module's own verdict is what the band's "fail" already says.
  std::vector<failure_cause> causes = failure_causes(q);
  const failure_cause* first = first_failing(causes);
  return first == nullptr || first->kind == failure_kind::verdict ? "" : one_line(first->text);
}

std::string table_reason(const run& r, const request& q) {
  if (q.result != outcome::fail) return band_reason(r, q);
  std::vector<failure_cause> causes = failure_causes(q);
  const failure_cause* first = first_failing(causes);
  return first == nullptr ? "" : one_line(first->text);
}

std::string request_tag(const request& q) {
  std::string tag = std::to_string(q.index);
  // A first attempt gets no mark, so a request 7 that ran twice shows as 7 and then as 7 try 2.
  if (q.attempt > 1) tag += " try " + std::to_string(q.attempt);
  if (q.plan.teardown) tag += " teardown";
  return tag;
}

std::string request_title(const run& r, const request& q) {
  std::string title = "request " + std::to_string(q.index);
  if (q.plan.line > 0) title += " (line " + std::to_string(q.plan.line) + ")";
  if (q.attempt > 0)
    title += ", attempt " + std::to_string(q.attempt) + (q.final_attempt ? "" : ", tried again");
  if (q.round > 0) title += ", round " + std::to_string(q.round);
  if (q.plan.teardown) title += ", teardown";
  title += ": " + q.plan.text + "\n" + outcome_of(q.result).label;
  if (q.verdict) title += ", verdict " + std::to_string(*q.verdict);
  if (q.start_ms && q.end_ms) title += ", " + duration_text(*q.end_ms - *q.start_ms);
  if (std::string why = band_reason(r, q); !why.empty()) title += "\n" + why;
  if (q.plan.expected.any() && !q.checked.met) {
    std::string table = side_by_side(q.plan.expected, q.received, q.verdict.value_or(0));
    // side_by_side() returns at least its heading row, so there is a last character to remove.
    table.pop_back();  // its last line feed
    title += "\n" + table;
  }
  if (q.no_reply) title += "\nno reply";
  for (const reply& m : q.replies) title += "\nreply: " + one_line(m.text);
  for (const measurement_result& m : q.measured) {
    title += "\nmeasurement " + m.name + ": " + (m.value ? value_text(*m.value) : "no value") +
             (m.unit.empty() || !m.value ? "" : " " + m.unit) + " (limit " + m.bounds.text(m.unit) +
             ")" + (m.passed ? "" : ", out of limits: " + one_line(m.reason));
  }
  return title;
}

std::string script_shown(const run_setup& s) {
  if (s.from_arguments) return kScriptFromArguments;
  if (s.script == "-") return kScriptFromStandardInput;
  // Without a slash rfind() gives npos, and adding 1 wraps to 0, so the whole name is kept;
  // a/b/run.txt becomes run.txt.
  return as_in_report(s.script.substr(s.script.rfind('/') + 1));
}

std::string headline(const run& r) {
  tally counted = count(r);
  std::string text = "mmi-host run";
  if (!r.start_utc.empty()) text += " " + as_in_report(r.start_utc);
  // Which phone, station and script: one picture among a line's many.
  const std::pair<const char*, std::string> names[] = {{"phone", as_in_report(r.setup.phone)},
                                                       {"station", as_in_report(r.setup.station)},
                                                       {"script", script_shown(r.setup)}};
  for (const auto& [what, name] : names)
    if (!name.empty()) text += std::string(", ") + what + " " + one_line(name);
  text += ": " + std::to_string(counted.requests()) + " requests, " +
          std::to_string(counted.passed) + " passed, " + std::to_string(counted.failed) + " failed";
  // These two counts are left out at zero, while requests, passed and failed are given even then.
  if (counted.not_run > 0) text += ", " + std::to_string(counted.not_run) + " not run";
  if (counted.skipped > 0) text += ", " + std::to_string(counted.skipped) + " skipped";
  text += ", " + duration_text(last_ms(r) - first_ms(r));
  if (r.end && r.end->how != ending::completed)
    text += std::string(", ended: ") + ending_name(r.end->how);
  if (!r.end) text += ", no closing record";
  return text;
}

}  // namespace mmi::picture
