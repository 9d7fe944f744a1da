#include "tools/report/notes_writer.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/host_stderr.h"
#include "common/record_escape.h"
#include "common/write_all.h"
#include "tools/report/failure_reason.h"

namespace mmi {

namespace {

constexpr char kRed[] = "\033[31m";
constexpr char kPlain[] = "\033[0m";
constexpr char kDifferingRow[] = "  ! ";  // side_by_side()'s mark
constexpr char kStrictNoReply[] = " (a failure under --strict)";

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// The name of a request in messages: where it came from and its text.
std::string request_name(const request& q) {
  return request_place(q) + ": " + spelled_out(q.plan.text);
}

bool settled(const request& q) { return q.result == outcome::pass || q.result == outcome::fail; }

}  // namespace

std::string notes_writer::painted(const std::string& text) const {
  return coloured_ ? kRed + text + kPlain : text;
}

void notes_writer::say(const std::string& line, bool failure) const {
  std::string text = "mmi-host: " + line;
  write_all(host_stderr(), (failure ? painted(text) : text) + "\n");
}

// Expected and received side by side, the rows that differ painted.
void notes_writer::expectation_table(const std::string& name, const request& q) const {
  say(name + ": " + kNotAsExpectedText, true);
  std::string table;
  for (const std::string& row :
       split(side_by_side(q.plan.expected, q.received, q.verdict.value_or(0)), '\n')) {
    if (row.empty()) continue;
    bool differs = row.compare(0, sizeof kDifferingRow - 1, kDifferingRow) == 0;
    table += (differs ? painted(row) : row) + "\n";
  }
  write_all(host_stderr(), table);
}

void notes_writer::run_ending(const run_state& r) {
  const run_end& end = *r.end;
  if (end.how == ending::undelivered) {
    say(std::string("a reply could not be written to standard output: ") +
        std::strerror(end.error));
  }
  if (end.current_index != 0 || !r.begun) return;
  if (end.how == ending::interrupted)
    say(std::string("interrupted by ") + signal_name(end.signal), true);
  if (end.how == ending::module_exit) say("the module ended the process", true);
}

void notes_writer::request_ends(const run_state& r, const request& q) {
  std::string name = request_name(q);
  switch (q.result) {
    case outcome::not_run: say(name + ": not run"); return;
    case outcome::skipped: say(name + ": skipped"); return;
    case outcome::timeout:
      say(name + ": timed out after " + std::to_string(static_cast<long>(r.setup.timeout_s)) + " s",
          true);
      break;
    case outcome::interrupted:
      say(name + ": interrupted by " + signal_name(r.end->signal), true);
      break;
    case outcome::undelivered:
      say(name + ": its replies did not all reach standard output", true);
      break;
    case outcome::module_exit: say(name + ": the module ended the process", true); break;
    case outcome::pass:
    case outcome::fail:
      for (const failure_cause& cause : failure_causes(q)) {
        switch (cause.kind) {
          case failure_kind::no_reply:
            say(name + ": " + cause.text + (cause.failed_it ? kStrictNoReply : ""),
                cause.failed_it);
            break;
          case failure_kind::expectations: expectation_table(name, q); break;
          case failure_kind::measurement: say(name + ": " + spelled_out(cause.text), true); break;
          case failure_kind::verdict: break;  // the verdict line tells it
        }
      }
      // The module's exit() came after this request returned.
      if (r.end && r.end->how == ending::module_exit && r.end->current_index == q.index) {
        say("the module ended the process", true);
      }
      break;
  }
  verdict_line(q);
}

void notes_writer::request_corrected(const run_state& r, const request& q) {
  say(request_name(q) + ": judged again on the lines under it that came later: now " +
      outcome_name(q.result));
  request_ends(r, q);
}

void notes_writer::verdict_line(const request& q) const {
  if (!verdict_lines_) return;
  std::string line = "verdict: " + spelled_out(q.plan.text) + ": ";
  char duration[48];
  std::snprintf(duration, sizeof duration, "%.0f ms",
                q.end_ms.value_or(0) - q.start_ms.value_or(0));
  bool passed = q.result == outcome::pass || q.result == outcome::not_run;
  if (settled(q)) {
    line += verdict_word(q.verdict.value_or(0)) + " (" + duration;
    // A reply that says failed is never a request without a reply.
    if (q.reply_disagrees) line += ", reply says failed";
    for (const failure_cause& cause : failure_causes(q)) {
      if (cause.kind == failure_kind::no_reply) line += ", " + cause.text;
      if (cause.kind == failure_kind::expectations) line += std::string(", ") + kNotAsExpectedText;
      if (cause.kind == failure_kind::measurement) line += ", " + spelled_out(cause.text);
    }
    if (q.corrected) line += ", corrected";
    if (q.attempt > 0) line += ", attempt " + std::to_string(q.attempt);
    if (!q.final_attempt) line += ", tried again";
    line += ")";
  } else {
    line += std::string(outcome_name(q.result)) + " (" + duration + ")";
  }
  write_all(host_stderr(), (passed ? line : painted(line)) + "\n");
}

void notes_writer::run_ends(const run_state& r) {
  const tally& counted = r.counted;
  char summary[160];
  std::snprintf(summary, sizeof summary, "%d request%s: %d passed, %d failed, %d not run; %.1f s",
                counted.requests(), counted.requests() == 1 ? "" : "s", counted.passed,
                counted.failed, counted.not_run, r.end->total_ms.value_or(0) / 1000.0);
  std::string line = summary;
  if (counted.skipped > 0) {
    std::size_t time_at = line.rfind("; ");
    line.insert(time_at, ", " + std::to_string(counted.skipped) + " skipped");
  }
  if (counted.measurements > 0) {
    // Before the time, which stays the line's last figure.
    std::size_t time_at = line.rfind("; ");
    line.insert(time_at, "; " + std::to_string(counted.measurements) + " measurement" +
                             (counted.measurements == 1 ? "" : "s") + ", " +
                             std::to_string(counted.out_of_limits) + " out of limits");
  }
  if (r.end->how != ending::completed) line += std::string("; ended: ") + ending_name(r.end->how);
  say(line);
}

}  // namespace mmi
