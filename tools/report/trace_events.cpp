#include "tools/report/trace_events.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/report/timeline_view.h"

namespace mmi {
namespace {

using nlohmann::json;

constexpr int kPid = 1;
// Thread N of the run is track N + 1; the requests get a track of their
// own, listed first, so their spans need not nest with the commands.
constexpr int kRequestTrack = 0;
int track_of(int thread) { return thread + 1; }

// Whole microseconds: the report's times are rounded to the microsecond, and
// their difference times 1000 carries float noise (250869.99999999534).
long long microseconds(double ms) { return std::llround(ms * 1000); }

// Microseconds since the run's first moment.
long long ts(const run& r, double ms) { return microseconds(ms - first_ms(r)); }

json optional_number(const std::optional<int>& value) {
  return value ? json(*value) : json(nullptr);
}

json metadata(const char* name, int tid, json args) {
  return {{"ph", "M"},  {"name", name}, {"pid", kPid},
          {"tid", tid}, {"ts", 0},      {"args", std::move(args)}};
}

}  // namespace

std::string trace_events_json(const run& r) {
  json events = json::array();
  events.push_back(metadata("process_name", kRequestTrack, {{"name", "mmi-host"}}));
  events.push_back(metadata("thread_name", kRequestTrack, {{"name", "requests"}}));
  events.push_back(metadata("thread_sort_index", kRequestTrack, {{"sort_index", 0}}));
  for (int thread : lane_threads(r)) {
    events.push_back(metadata("thread_name", track_of(thread), {{"name", lane_name(r, thread)}}));
    events.push_back(
        metadata("thread_sort_index", track_of(thread), {{"sort_index", track_of(thread)}}));
  }

  for (const request& q : r.requests) {
    if (!q.start_ms) continue;
    double end = q.end_ms ? *q.end_ms : last_ms(r);
    json replies = json::array();
    for (const reply& m : q.replies) replies.push_back(m.text);
    events.push_back({{"ph", "X"},
                      {"cat", "request"},
                      {"name", q.plan.text},
                      {"pid", kPid},
                      {"tid", kRequestTrack},
                      {"ts", ts(r, *q.start_ms)},
                      {"dur", microseconds(end - *q.start_ms)},
                      {"args",
                       {{"index", q.index},
                        {"line", q.plan.line},
                        {"outcome", outcome_name(q.result)},
                        {"verdict", optional_number(q.verdict)},
                        {"replies", replies}}}});
    for (const reply& m : q.replies) {
      events.push_back({{"ph", "i"},
                        {"s", "t"},
                        {"cat", "reply"},
                        {"name", "reply"},
                        {"pid", kPid},
                        {"tid", kRequestTrack},
                        {"ts", ts(r, m.ms)},
                        {"args", {{"request", q.index}, {"text", m.text}}}});
    }
  }

  for (const command& c : r.commands) {
    double end = end_or_last(r, c);
    events.push_back({{"ph", "X"},
                      {"cat", "command"},
                      {"name", c.text},
                      {"pid", kPid},
                      {"tid", track_of(c.thread)},
                      {"ts", ts(r, c.start_ms)},
                      {"dur", microseconds(end - c.start_ms)},
                      {"args",
                       {{"id", c.id},
                        {"text", c.text},
                        {"call", c.call},
                        {"status", optional_number(c.status)},
                        {"exit_code", optional_number(c.exit_code)},
                        {"signal", optional_number(c.signal)},
                        {"ended", c.end_ms.has_value()},
                        {"failed_on_purpose", c.failed_on_purpose}}}});
  }

  // One event a line: a long run's file stays greppable and diffable.
  constexpr auto kReplace = json::error_handler_t::replace;
  json other = {{"mmi_host_version", r.setup.host_version},
                {"start_utc", r.start_utc},
                {"module_path", r.setup.module_path},
                {"ended", r.end ? ending_name(r.end->how) : ""}};
  std::string out =
      "{\"displayTimeUnit\":\"ms\",\"otherData\":" + other.dump(-1, ' ', false, kReplace) +
      ",\"traceEvents\":[\n";
  for (std::size_t i = 0; i < events.size(); ++i) {
    out += events[i].dump(-1, ' ', false, kReplace) + (i + 1 < events.size() ? ",\n" : "\n");
  }
  return out + "]}\n";
}

}  // namespace mmi
