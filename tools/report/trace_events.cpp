/*
 * Writes a run as trace-event JSON, handing it to put in pieces so that the whole text is never
 * held here. The header object comes first, then the metadata that names and orders the tracks,
 * then requests with their replies, then commands. event_stream adds the separators and remembers
 * a refused piece, which becomes the return value. Times are shifted so that the run's first
 * moment is 0.
 */
#include "tools/report/trace_events.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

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

// A missing value is written as null, so the key is there in any case.
json optional_number(const std::optional<int>& value) {
  return value ? json(*value) : json(nullptr);
}

json metadata(const char* name, int tid, json args) {
  return {{"ph", "M"},  {"name", name}, {"pid", kPid},
          {"tid", tid}, {"ts", 0},      {"args", std::move(args)}};
}

// By default dump() throws on text that is not valid UTF-8; with this, bad bytes in a reply or
// command line become replacement characters and the file is still written.
constexpr auto kReplace = json::error_handler_t::replace;

// The events, one a line, separated by commas, gathered into pieces for
// put. The separator goes before each event but the first, so the last
// needs no look-ahead.
class event_stream {
 public:
  // Keeps a reference, so put must outlive the stream.
  explicit event_stream(const std::function<bool(const std::string&)>& put) : put_(put) {}

  // The size is checked after a whole text is added, so a piece ends between events, not inside
  // one, and can be larger than kTracePiece.
  void text(const std::string& more) {
    piece_ += more;
    if (piece_.size() >= kTracePiece) flush();
  }
  void event(const json& e) {
    if (any_) piece_ += ",\n";
    any_ = true;
    text(e.dump(-1, ' ', false, kReplace));
  }
  bool finish(const std::string& tail) {
    piece_ += tail;
    flush();
    return ok_;
  }

 private:
  void flush() {
    // After a refusal put is not called again; later events are still built, but their text is
    // dropped, so it does not pile up.
    if (ok_ && !piece_.empty()) ok_ = put_(piece_);
    piece_.clear();
  }

  const std::function<bool(const std::string&)>& put_;
  std::string piece_;
  bool any_ = false;
  bool ok_ = true;
};

}  // namespace

bool write_trace_events(const run& r, const std::function<bool(const std::string&)>& put) {
  // Each once: the run's first and last moments are the same for every event.
  const double first = first_ms(r);
  const double last = last_ms(r);
  // With the first moment at 1000.25 ms, a time of 1002.5 ms becomes 2250.
  auto ts = [first](double ms) { return microseconds(ms - first); };

  json other = {{"mmi_host_version", r.setup.host_version},
                {"start_utc", r.start_utc},
                {"module_path", r.setup.module_path},
                {"ended", r.end ? ending_name(r.end->how) : ""}};
  event_stream out(put);
  // The outer object and its array are opened by hand here and closed by the tail given to
  // finish(); both must change together.
  out.text("{\"displayTimeUnit\":\"ms\",\"otherData\":" + other.dump(-1, ' ', false, kReplace) +
           ",\"traceEvents\":[\n");
  out.event(metadata("process_name", kRequestTrack, {{"name", "mmi-host"}}));
  out.event(metadata("thread_name", kRequestTrack, {{"name", "requests"}}));
  out.event(metadata("thread_sort_index", kRequestTrack, {{"sort_index", 0}}));
  for (const auto& [thread, name] : lane_names(r)) {
    out.event(metadata("thread_name", track_of(thread), {{"name", name}}));
    // The track number doubles as the sort index, which keeps threads in id order below the
    // requests at 0.
    out.event(metadata("thread_sort_index", track_of(thread), {{"sort_index", track_of(thread)}}));
  }

  for (const request& q : r.requests) {
    // A request that never started has no place on the time axis and is left out, replies
    // included.
    if (!q.start_ms) continue;
    double end = q.end_ms ? *q.end_ms : last;
    json replies = json::array();
    for (const reply& m : q.replies) replies.push_back(m.text);
    out.event({{"ph", "X"},
               {"cat", "request"},
               {"name", q.plan.text},
               {"pid", kPid},
               {"tid", kRequestTrack},
               {"ts", ts(*q.start_ms)},
               {"dur", microseconds(end - *q.start_ms)},
               {"args",
                {{"index", q.index},
                 {"line", q.plan.line},
                 {"outcome", outcome_name(q.result)},
                 {"verdict", optional_number(q.verdict)},
                 {"replies", replies}}}});
    // Replies are also written as instant marks, scoped to the request track, because the list in
    // args carries no times.
    for (const reply& m : q.replies) {
      out.event({{"ph", "i"},
                 {"s", "t"},
                 {"cat", "reply"},
                 {"name", "reply"},
                 {"pid", kPid},
                 {"tid", kRequestTrack},
                 {"ts", ts(m.ms)},
                 {"args", {{"request", q.index}, {"text", m.text}}}});
    }
  }

  for (const command& c : r.commands) {
    // A command still open is drawn up to the run's last moment; "ended" below tells it from one
    // that really finished then.
    double end = c.end_ms ? *c.end_ms : last;
    out.event({{"ph", "X"},
               {"cat", "command"},
               {"name", c.text},
               {"pid", kPid},
               {"tid", track_of(c.thread)},
               {"ts", ts(c.start_ms)},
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
  return out.finish("\n]}\n");
}

std::string trace_events_json(const run& r) {
  std::string whole;
  // This sink takes all pieces, so the result needs no check.
  write_trace_events(r, [&whole](const std::string& piece) {
    whole += piece;
    return true;
  });
  return whole;
}

}  // namespace mmi
