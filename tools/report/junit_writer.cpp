#include "tools/report/junit_writer.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "common/xml_text.h"
#include "tools/report/failure_reason.h"

namespace mmi {

namespace {

// Attributes keep their line breaks as references; element text keeps them
// as they are.
constexpr xml_style kAttribute = {true, true, false};
constexpr xml_style kText = {false, true, false};

std::string attribute(const std::string& text) { return xml_escaped(text, kAttribute); }
std::string text(const std::string& text) { return xml_escaped(text, kText); }

// Takes milliseconds and gives seconds to three places: 1500 becomes "1.500".
std::string seconds(double ms) {
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%.3f", ms / 1000.0);
  return formatted;
}

std::string command_line(const command& c) {
  std::string line = "  [" + std::to_string(c.thread) + "] " + c.call + " " + c.text;
  // The order matters: a command without an end has no result to tell yet, and a failed call is
  // told before an exit code or signal is looked at. The exit code is tested for being there, not
  // for its value, so 0 is shown as "(exit 0)".
  if (!c.end_ms) return line + "  (still running)";
  if (c.status == -1) return line + "  (call failed)";
  if (c.exit_code) return line + "  (exit " + std::to_string(*c.exit_code) + ")";
  if (c.signal) return line + "  (signal " + std::to_string(*c.signal) + ")";
  return line;
}

// Each measurement as properties of its test case, for dashboards that
// follow a value from run to run: the value, its unit and limits, and
// whether it held.
// A request of the teardown, and its round under --repeat, are said the
// same way.
std::string measurement_properties(const request& q) {
  // With nothing to tell, the whole element is left out rather than written empty. Round 0 counts
  // as no round.
  if (q.measured.empty() && !q.plan.teardown && q.round == 0) return "";
  std::string out = "      <properties>\n";
  auto property = [&out](const std::string& name, const std::string& value) {
    out +=
        "        <property name=\"" + attribute(name) + "\" value=\"" + attribute(value) + "\"/>\n";
  };
  if (q.plan.teardown) property("teardown", "true");
  if (q.round > 0) property("round", std::to_string(q.round));
  for (const measurement_result& m : q.measured) {
    std::string key = "measurement." + m.name;
    // A measurement without a value keeps its property, with an empty value, so its limits and
    // outcome still have a partner under the same key.
    property(key, m.value ? value_text(*m.value) : "");
    if (!m.unit.empty()) property(key + ".unit", m.unit);
    property(key + ".limits", m.bounds.text(""));
    property(key + ".outcome", m.passed ? "pass" : "fail");
  }
  return out + "      </properties>\n";
}

// Every cause, the expectations as expected and received side by side.
std::string failure_text(const request& q, const std::vector<failure_cause>& causes) {
  std::string out;
  for (const failure_cause& cause : causes) {
    out += cause.kind == failure_kind::expectations
               ? side_by_side(q.plan.expected, q.received, q.verdict.value_or(0))
               : cause.text + "\n";
  }
  return out;
}

constexpr char kStrictNoReply[] = " (--strict)";

struct failure_summary {
  std::string message;
  const char* type;
};

// The failure's message and type: its first cause that failed it.
failure_summary summary_of(const failure_cause* first) {
  if (first == nullptr) return {outcome_name(outcome::fail), "verdict"};
  switch (first->kind) {
    case failure_kind::no_reply: return {first->text + kStrictNoReply, "verdict"};
    case failure_kind::expectations: return {kNotAsExpectedText, "expectation"};
    case failure_kind::measurement: return {first->text, "measurement"};
    case failure_kind::verdict: break;
  }
  return {first->text, "verdict"};
}

std::string system_out(const request& q, const std::vector<command>& commands) {
  std::string out = "replies:\n";
  for (const reply& each : q.replies) out += each.text;
  // A last reply without a line break would otherwise run into the "commands:" heading.
  if (!out.empty() && out.back() != '\n') out += "\n";
  out += "commands:\n";
  for (const command& c : commands) out += command_line(c) + "\n";
  return out;
}

// One attempt of a request under a retry line: its outcome, then its
// replies and commands.
std::string attempt_text(const request& q, const std::vector<command>& commands) {
  return "attempt " + std::to_string(q.attempt) + ": " + outcome_name(q.result) + "\n" +
         system_out(q, commands);
}

constexpr char kClassPrefix[] = "mmi-host.";
constexpr char kStreamClass[] = "stdin";

// The class a dashboard files the run's tests under, the same from phone
// to phone and run to run: the script's file name without its extension
// (dots would read as packages), the dispatcher for requests from the
// arguments.
std::string class_name(const run_setup& setup) {
  if (setup.from_arguments) return kClassPrefix + setup.dispatch;
  if (setup.script.empty() || setup.script == "-") return std::string(kClassPrefix) + kStreamClass;
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  // "/data/a.b.txt" becomes "a.b.txt", then "a.b", then "a_b", and the class is "mmi-host.a_b". A
  // dot in first place does not start an extension, so ".setup" keeps its name and becomes
  // "_setup".
  std::string name = setup.script.substr(setup.script.rfind('/') + 1);
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return kClassPrefix + name;
}

// The suite: the class and, where given, the phone and the station, so
// that the files of several phones stay apart where a dashboard merges
// suites by name.
std::string suite_name(const run_setup& setup) {
  std::string name = class_name(setup);
  std::string of;
  if (!setup.phone.empty()) of += "phone " + setup.phone;
  if (!setup.station.empty())
    of += (of.empty() ? "" : ", ") + std::string("station ") + setup.station;
  return of.empty() ? name : name + " (" + of + ")";
}

// One test case, with its commands as they stand; the attempts of a
// request are one case, the earlier ones told in its output.
std::string test_case(const run_state& r, const std::string& name, const request& q,
                      const std::vector<command>& commands, const std::string& earlier_attempts,
                      const std::optional<std::string>& hung_in) {
  std::string suite = class_name(r.setup);
  std::string where = request_place(q);
  double took = q.start_ms && q.end_ms ? *q.end_ms - *q.start_ms : 0;
  std::string out = "    <testcase name=\"" + attribute(name) + "\" classname=\"" +
                    attribute(suite) + "\" time=\"" + seconds(took) + "\">\n";
  out += measurement_properties(q);
  if (q.result == outcome::not_run) {
    out += "      <skipped message=\"not run\"/>\n";
  } else if (q.result == outcome::skipped) {
    out += "      <skipped message=\"left out by --only or --skip\"/>\n";
  } else if (q.result == outcome::fail) {
    std::vector<failure_cause> causes = failure_causes(q);
    failure_summary summary = summary_of(first_failing(causes));
    out += "      <failure message=\"" + attribute(where + ": " + summary.message) + "\" type=\"" +
           summary.type + "\">" + text(failure_text(q, causes)) + "</failure>\n";
  } else if (q.result != outcome::pass) {
    // How it did not come back, a timeout with the command it hung in.
    std::string reason = unfinished_reason(r, q, hung_in);
    out += "      <error message=\"" + attribute(where + ": " + reason) + "\" type=\"";
    out += attribute(outcome_name(q.result)) + "\">" +
           text(reason + "\n" + failure_text(q, failure_causes(q))) + "</error>\n";
  }
  if (q.start_ms) {
    std::string output =
        q.attempt > 0 ? earlier_attempts + attempt_text(q, commands) : system_out(q, commands);
    out += "      <system-out>" + text(output) + "</system-out>\n";
  }
  out += "    </testcase>\n";
  return out;
}

}  // namespace

void junit_writer::command_starts(const run_state&, const command& c) {
  unplaced_[c.id] = c;
  running_.started(c);
}

void junit_writer::command_ends(const run_state& r, const command& c) {
  running_.ended(c);
  if (auto waiting = unplaced_.find(c.id); waiting != unplaced_.end()) {
    waiting->second = c;
    return;
  }
  auto in = running_in_.find(c.id);
  if (in == running_in_.end()) return;
  auto held = live_.find(in->second);
  running_in_.erase(in);
  if (held == live_.end()) return;
  live_case& shown = held->second;
  for (command& each : shown.commands) {
    if (each.id == c.id) each = c;
  }
  --shown.running;
  render(r, shown);
  if (shown.running == 0 && held->first != last_) live_.erase(held);
}

void junit_writer::render(const run_state& r, const live_case& shown) {
  cases_[shown.at] =
      test_case(r, shown.name, shown.q, shown.commands, shown.earlier_attempts, shown.hung_in);
}

void junit_writer::request_ends(const run_state& r, const request& q) {
  live_case shown;
  auto previous = live_.find(last_);
  // A later attempt of the last request takes its case's place.
  bool again = q.attempt > 1 && previous != live_.end() && previous->second.q.index == q.index;
  if (again) {
    const live_case& before = previous->second;
    shown.at = before.at;
    shown.name = before.name;
    shown.earlier_attempts = before.earlier_attempts + attempt_text(before.q, before.commands);
    shown.running = before.running;  // its commands still running end in this case
    live_.erase(previous);
  } else {
    // The last case is kept whole only while it may be judged again.
    if (previous != live_.end() && previous->second.running == 0) live_.erase(previous);
    // "#N" counts occurrences within a round; a --repeat round is a
    // marker of its own, so that "#2" never means round 2.
    int occurrence = ++seen_[{q.round, q.plan.text}];
    shown.at = cases_.size();
    shown.name = q.round > 0 ? "[round " + std::to_string(q.round) + "] " : "";
    shown.name += occurrence == 1 ? q.plan.text : q.plan.text + " #" + std::to_string(occurrence);
    cases_.emplace_back();
  }
  shown.q = q;
  shown.hung_in = running_.hung_in(q);
  for (long id : q.command_ids) {
    auto waiting = unplaced_.find(id);
    if (waiting == unplaced_.end()) continue;
    if (!waiting->second.end_ms) {
      ++shown.running;
      running_in_[id] = shown.at;
    }
    shown.commands.push_back(std::move(waiting->second));
    unplaced_.erase(waiting);
  }
  render(r, shown);
  last_ = shown.at;
  live_[shown.at] = std::move(shown);
  if (rewritable_) out_->replace_whole(document(r, q.end_ms.value_or(r.start_ms) - r.start_ms));
}

void junit_writer::judged_again(const run_state& r, const request& q) {
  auto held = live_.find(last_);
  if (cases_.empty() || held == live_.end()) return;
  // Only the request is replaced: the case's commands, name and earlier attempts stay as they are.
  held->second.q = q;
  render(r, held->second);
}

void junit_writer::request_corrected(const run_state& r, const request& q) {
  judged_again(r, q);
  if (rewritable_) out_->replace_whole(document(r, q.end_ms.value_or(r.start_ms) - r.start_ms));
}

// The document for the requests decided so far; total_ms is the run's time.
std::string junit_writer::document(const run_state& r, double total_ms, bool closing) const {
  const run_setup& setup = r.setup;
  const tally& counted = r.counted;
  std::string suite = suite_name(setup);
  std::string counts = " tests=\"" + std::to_string(counted.requests()) + "\" failures=\"" +
                       std::to_string(counted.failed - counted.errors) + "\" errors=\"" +
                       std::to_string(counted.errors) + "\" skipped=\"" +
                       std::to_string(counted.not_run + counted.skipped) + "\" time=\"" +
                       seconds(total_ms) + "\"";
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  head += "<testsuites name=\"mmi-host\"" + counts + ">\n";
  head += "  <testsuite name=\"" + attribute(suite) + "\"" + counts + " hostname=\"" +
          attribute(setup.host_name) + "\" timestamp=\"" + attribute(r.start_utc) + "\">\n";
  head += "    <properties>\n";
  auto property = [&head](const std::string& name, const std::string& value) {
    if (!value.empty())
      head += "      <property name=\"" + name + "\" value=\"" + attribute(value) + "\"/>\n";
  };
  property("station", setup.station);
  property("phone", setup.phone);
  property("module_path", setup.module_path);
  property("module_build_id", setup.module_build_id);
  property("dispatch", setup.dispatch);
  // As the report's end record says them, so that the file a dashboard
  // reads and the process's status agree.
  if (closing) {
    property("ended", ending_name(r.end->how));
    property("exit_status", std::to_string(r.end->exit_status));
  }
  head += "    </properties>\n";
  constexpr char kTail[] = "  </testsuite>\n</testsuites>\n";
  std::size_t length = head.size() + sizeof kTail;
  for (const std::string& each : cases_) length += each.size();
  std::string out;
  out.reserve(length);
  out += head;
  for (const std::string& each : cases_) out += each;
  out += kTail;
  return out;
}

void junit_writer::run_ends(const run_state& r) {
  std::string text = document(r, r.end->total_ms.value_or(0), true);
  if (rewritable_) {
    out_->replace_whole(text);
  } else {
    out_->write_record(text);
  }
}

}  // namespace mmi
