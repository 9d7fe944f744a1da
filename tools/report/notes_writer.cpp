/*
 * Writes the notes on a run to host_stderr() as its requests end, then a summary with a recap.
 * request_ends() and request_corrected() pass the request through keep_for_recap(), which keeps at
 * most one line for it in failed_, and through note(), which prints at once and closes with the
 * verdict line unless the request was skipped or not run. running_, fed by the command events, is
 * asked for the command a request hung in. run_ending() and run_ends() read r.end without a test,
 * so it has to be set before either is called.
 */
#include "tools/report/notes_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/host_stderr.h"
#include "common/record_escape.h"
#include "common/write_all.h"
#include "tools/report/failure_reason.h"

namespace mmi {

namespace {

constexpr char kRed[] = "\033[31m";
constexpr char kGreen[] = "\033[32m";
constexpr char kPlain[] = "\033[0m";
// expectation_table() looks for these four characters at the start of a row; if side_by_side()
// marked rows in another way, they would still be written, but unpainted.
constexpr char kDifferingRow[] = "  ! ";  // side_by_side()'s mark
constexpr char kStrictNoReply[] = " (a failure under --strict)";
constexpr char kRecapHead[] = "failed:";
constexpr char kRecapIndent[] = "  ";
constexpr char kResultBar[] = "====";

// The name of a request in messages: where it came from and its text.
std::string request_name(const request& q) {
  return request_place(q) + ": " + spelled_out(q.plan.text);
}

// Only these two outcomes come from judging the replies, so only for them does verdict_line() add
// the module's verdict and the notes.
bool settled(const request& q) { return q.result == outcome::pass || q.result == outcome::fail; }

// What a settled request's verdict line notes after its duration.
std::string verdict_notes(const request& q) {
  std::string notes;
  // A reply that says failed is never a request without a reply.
  if (q.reply_disagrees) notes += ", reply says failed";
  // Each note brings its own leading comma, as the whole goes straight after the duration: a
  // corrected second attempt that is not the final one reads "12 ms, corrected, attempt 2, tried
  // again".
  for (const failure_cause& cause : failure_causes(q)) {
    if (cause.kind == failure_kind::no_reply) notes += ", " + cause.text;
    if (cause.kind == failure_kind::expectations) notes += std::string(", ") + kNotAsExpectedText;
    if (cause.kind == failure_kind::measurement) notes += ", " + spelled_out(cause.text);
  }
  if (q.corrected) notes += ", corrected";
  // 0 stands for a request without a counted attempt.
  if (q.attempt > 0) notes += ", attempt " + std::to_string(q.attempt);
  if (!q.final_attempt) notes += ", tried again";
  return notes;
}

}  // namespace

// Gives the text back unchanged when colours are off, so callers need no test of their own.
std::string notes_writer::painted(const std::string& text, const char* colour) const {
  return coloured_ ? colour + text + kPlain : text;
}

std::string notes_writer::painted(const std::string& text) const { return painted(text, kRed); }

void notes_writer::say(const std::string& line, bool failure) const {
  std::string text = "mmi-host: " + line;
  // The line end goes after the paint, so the colour is reset before the line is over.
  write_all(host_stderr(), (failure ? painted(text) : text) + "\n");
}

// Expected and received side by side, the rows that differ painted.
void notes_writer::expectation_table(const std::string& name, const request& q) const {
  say(name + ": " + kNotAsExpectedText, true);
  std::string table;
  for (const std::string& row :
       split(side_by_side(q.plan.expected, q.received, q.verdict.value_or(0)), '\n')) {
    // An empty piece, such as one after the last line end, would print as a blank line.
    if (row.empty()) continue;
    // sizeof counts the closing NUL, hence the 1 taken off. A row shorter than the mark compares
    // as unequal and stays plain.
    bool differs = row.compare(0, sizeof kDifferingRow - 1, kDifferingRow) == 0;
    table += (differs ? painted(row) : row) + "\n";
  }
  write_all(host_stderr(), table);
}

void notes_writer::run_ending(const run_state& r) {
  const run_end& end = *r.end;
  // Told before the test below, so it is said whether or not a request was under way.
  if (end.how == ending::undelivered) {
    say(std::string("a reply could not be written to standard output: ") +
        std::strerror(end.error));
  }
  // With a current_index the ending fell within a request, and note() tells it there; what follows
  // is for an ending between requests.
  if (end.current_index != 0 || !r.begun) return;
  if (end.how == ending::interrupted)
    say(std::string("interrupted by ") + signal_name(end.signal), true);
  if (end.how == ending::module_exit) say(kModuleExitText, true);
}

void notes_writer::request_ends(const run_state& r, const request& q) {
  keep_for_recap(r, q);
  note(r, q);
}

// A later attempt, or the request judged again, takes the place of what
// was kept of it; only the attempt that decides is kept.
void notes_writer::keep_for_recap(const run_state& r, const request& q) {
  // The index alone is not enough: the same request failing in rounds 1 and 2 is two entries.
  auto same = [&q](const failed_request& f) { return f.index == q.index && f.round == q.round; };
  failed_.erase(std::remove_if(failed_.begin(), failed_.end(), same), failed_.end());
  // Timeouts, interruptions, undelivered replies and the module's exit count as failures here, not
  // only a judged fail.
  bool failed =
      q.result != outcome::pass && q.result != outcome::not_run && q.result != outcome::skipped;
  if (!failed || !q.final_attempt) return;
  std::string line = request_name(q);
  if (q.round > 0) line += " (round " + std::to_string(q.round) + ")";
  // The reason is put into words now, since running_ moves on with the commands and could not tell
  // at the end of the run what hung here.
  line += ": " + spelled_out(first_reason(r, q, running_.hung_in(q)));
  failed_.push_back({q.index, q.round, line});
}

void notes_writer::note(const run_state& r, const request& q) {
  std::string name = request_name(q);
  switch (q.result) {
    // These two return at once, so they get no verdict line even with verdict lines on.
    case outcome::not_run: say(name + ": not run"); return;
    case outcome::skipped: say(name + ": skipped"); return;
    case outcome::timeout:
    case outcome::interrupted:
    case outcome::undelivered:
    case outcome::module_exit:
      say(name + ": " + spelled_out(unfinished_reason(r, q, running_.hung_in(q))), true);
      break;
    case outcome::pass:
    case outcome::fail:
      // A request that passed can have a cause as well: a missing reply that did not fail it is
      // noted unpainted and without the --strict remark.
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
        say(kModuleExitText, true);
      }
      break;
  }
  verdict_line(q);
}

void notes_writer::request_corrected(const run_state& r, const request& q) {
  say(request_name(q) + ": judged again on the lines under it that came later: now " +
      outcome_name(q.result));
  // Replaces the earlier entry: a request that now passes leaves the recap, one that now fails
  // enters it with its new reason.
  keep_for_recap(r, q);
  note(r, q);
}

void notes_writer::verdict_line(const request& q) const {
  if (!verdict_lines_) return;
  std::string line = "verdict: " + spelled_out(q.plan.text) + ": ";
  char duration[48];
  // With neither time known this reads "0 ms".
  std::snprintf(duration, sizeof duration, "%.0f ms",
                q.end_ms.value_or(0) - q.start_ms.value_or(0));
  bool passed = q.result == outcome::pass || q.result == outcome::not_run;
  if (settled(q)) {
    // The request's outcome first; the module's own verdict only where it
    // differs, so that no line reads "pass" for a request that failed.
    std::string module_said = verdict_word(q.verdict.value_or(0));
    line += std::string(outcome_name(q.result)) + " (";
    // A request whose expectations failed although the module returned a pass reads "fail (module:
    // pass; 12 ms" and then its notes.
    if (module_said != outcome_name(q.result)) line += "module: " + module_said + "; ";
    line += duration + verdict_notes(q) + ")";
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
    // The last "; " is the one before the time: "0 not run; 4.1 s" becomes "0 not run, 2 skipped;
    // 4.1 s".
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
  // Has to follow both insertions: it adds a "; " of its own, which rfind() would find instead of
  // the one before the time.
  if (r.end->how != ending::completed) line += std::string("; ended: ") + ending_name(r.end->how);
  say(line);
  if (!failed_.empty()) {
    say(kRecapHead, true);
    for (const failed_request& f : failed_) say(kRecapIndent + f.line, true);
  }
  result_line(r);
}

// The closing line, as test runners end theirs: what a script greps for,
// green when every request that ran passed and the run went to its end.
void notes_writer::result_line(const run_state& r) const {
  const tally& counted = r.counted;
  std::string counts = std::to_string(counted.passed) + " passed";
  // Unlike the summary, counts of zero are left out here.
  if (counted.failed > 0) counts += ", " + std::to_string(counted.failed) + " failed";
  if (counted.not_run > 0) counts += ", " + std::to_string(counted.not_run) + " not run";
  if (counted.skipped > 0) counts += ", " + std::to_string(counted.skipped) + " skipped";
  char took[48];
  std::snprintf(took, sizeof took, " in %.1f s ", r.end->total_ms.value_or(0) / 1000.0);
  std::string bar = std::string(kResultBar) + " " + counts + took + kResultBar;
  // The exit status can turn the bar red when no request failed; skipped requests do not keep it
  // from being green.
  bool all_passed = counted.failed == 0 && counted.not_run == 0 && r.end->exit_status == 0;
  write_all(host_stderr(), "mmi-host: " + painted(bar, all_passed ? kGreen : kRed) + "\n");
}

}  // namespace mmi
