/*
 * Turns report lines into one run and answers questions about its times and threads. read_report()
 * feeds lines to add_record(), which parses each into JSON, fills the run's own fields or appends
 * a request, then merges commands, ends and threads by id. The run passed in is the only state
 * carried between lines, so a caller may also add records one at a time while the run is still
 * going. Fields are read leniently: a missing or wrongly typed one becomes an empty value, and
 * only a few, such as ids, are required. The functions after read_report() only read the run and
 * work their answer out afresh on each call.
 */
#include "tools/run_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mmi_timeline {
namespace {

using nlohmann::json;

// clang-format off
// A worker named by a command line it runs: the first row that one of its
// lines contains. More specific rows come first (a test-mode load also
// contains the plain module name, an Atheros unload also unloads cfg80211).
struct role_row {
  // Matched as an exact substring, so blanks count: the pronto test mode row needs both blanks
  // before con_mode.
  const char* contains;
  const char* role;
};
const role_row kRoles[] = {
  {"prima_wlan.ko con_mode=5",     "prima test mode"},
  {"prima_wlan.ko",                "prima on"},
  {"wlan.ko  con_mode=5",          "pronto test mode"},
  {"modules/wlan.ko",              "pronto on"},
  {"fw_bcmdhd_mfgtest.bin",        "bcm test mode"},
  {"wl scan",                      "bcm scan"},
  {"ath6kl_sdio.ko testmode=1",    "ath test mode"},
  {"ath6kl_sdio.ko",               "ath on"},
  {"rmmod ath6kl_sdio",            "ath off"},
  {"rmmod cfg80211",               "prima off"},
  {"rmmod wlan",                   "pronto off"},
  {"ifconfig wlan0 down",          "bcm off"},
};
// clang-format on

std::string text_of(const json& object, const char* key) {
  // find() on a JSON value that is not an object gives end(), so these helpers may be called
  // before the caller has checked is_object().
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Takes whole and fractional JSON numbers alike; a number written as a string counts as missing.
std::optional<double> number_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Stricter than number_of(): 3 is taken, 3.0 is not.
std::optional<int> int_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Returns a reference, so the fallback has to be static to outlive the call.
const json& array_of(const json& object, const char* key) {
  static const json kEmpty = json::array();
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

// The entry with this id, added when there is none yet.
template <typename T>
T* entry_by_id(std::vector<T>* entries, long id) {
  for (T& entry : *entries) {
    if (entry.id == id) return &entry;
  }
  // Adding an entry may move the others, so a returned pointer holds only until the next call on
  // the same vector.
  entries->push_back(T{});
  entries->back().id = static_cast<decltype(T::id)>(id);
  return &entries->back();
}

// An end carries the same fields whether it came inside its command or
// in a later record's "ends".
void take_end(command* c, const json& end) {
  // Only fields that are present are written, so a record without an end leaves one taken earlier
  // in place.
  if (auto ms = number_of(end, "end_ms")) c->end_ms = ms;
  if (auto status = int_of(end, "status")) c->status = status;
  if (auto code = int_of(end, "exit_code")) c->exit_code = code;
  if (auto sig = int_of(end, "signal")) c->signal = sig;
}

// Stops at the first bad item; those before it stay merged into the run.
bool take_events(run* r, const json& record, std::string* error) {
  for (const json& item : array_of(record, "commands")) {
    auto id = int_of(item, "id");
    auto start = number_of(item, "start_ms");
    if (!item.is_object() || !id || !start) {
      *error = "a command without id or start_ms";
      return false;
    }
    command* c = entry_by_id(&r->commands, *id);
    c->thread = int_of(item, "thread").value_or(0);
    c->call = text_of(item, "call");
    c->text = text_of(item, "text");
    c->start_ms = *start;
    c->failed_on_purpose = flag_of(item, "failed_on_purpose");
    take_end(c, item);
  }
  for (const json& item : array_of(record, "ends")) {
    auto id = int_of(item, "id");
    if (!item.is_object() || !id) {
      *error = "an end without id";
      return false;
    }
    // An end whose command has not been seen yet creates the entry, and the command's own fields
    // fill it in when they come.
    take_end(entry_by_id(&r->commands, *id), item);
  }
  for (const json& item : array_of(record, "threads")) {
    auto id = int_of(item, "id");
    if (!item.is_object() || !id) {
      *error = "a thread without id";
      return false;
    }
    thread_span* t = entry_by_id(&r->threads, *id);
    // A thread's start and end may come in different records, so each is set only when given and
    // the failure flag is never cleared.
    if (auto ms = number_of(item, "start_ms")) t->start_ms = ms;
    if (auto ms = number_of(item, "end_ms")) t->end_ms = ms;
    if (flag_of(item, "failed_on_purpose")) t->failed_on_purpose = true;
  }
  return true;
}

void take_request(run* r, const json& record) {
  request q;
  // Without an index the request takes its place in the list: after two requests the next is 3.
  q.index = int_of(record, "index").value_or(static_cast<int>(r->requests.size()) + 1);
  q.line = int_of(record, "line").value_or(0);
  q.text = text_of(record, "text");
  q.start_ms = number_of(record, "start_ms");
  q.end_ms = number_of(record, "end_ms");
  if (q.start_ms && !q.end_ms) {
    // A start at 100 with a duration of 20 ends at 120.
    if (auto duration = number_of(record, "duration_ms")) q.end_ms = *q.start_ms + *duration;
  }
  for (const json& item : array_of(record, "replies")) {
    if (!item.is_object()) continue;
    if (auto ms = number_of(item, "ms")) q.replies.push_back({*ms, text_of(item, "text")});
  }
  q.verdict = int_of(record, "verdict");
  q.outcome = text_of(record, "outcome");
  // A request that started but has no verdict counts as "fail", because an empty optional does not
  // equal 0.
  if (q.outcome.empty()) q.outcome = !q.start_ms ? "not_run" : q.verdict == 0 ? "pass" : "fail";
  r->requests.push_back(std::move(q));
}

}  // namespace

bool add_record(run* into, const std::string& line, std::string* error) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
  // The false turns exceptions off: bad text comes back as a discarded value, tested next.
  json record = json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  std::string kind = text_of(record, "record");
  if (kind == "header") {
    into->has_header = true;
    into->start_ms = number_of(record, "start_ms").value_or(0);
    into->start_utc = text_of(record, "start_utc");
    into->mmi_host_version = text_of(record, "mmi_host_version");
    into->module_path = text_of(record, "module_path");
    into->dispatch = text_of(record, "dispatch");
    into->sim = flag_of(record, "sim");
    // Returns before take_events(), so a header's events are not read.
    return true;
  }
  if (kind == "request") {
    take_request(into, record);
  } else if (kind == "end") {
    into->has_end = true;
    into->ended = text_of(record, "ended");
    into->passed = int_of(record, "passed").value_or(0);
    into->failed = int_of(record, "failed").value_or(0);
    into->not_run = int_of(record, "not_run").value_or(0);
    into->total_ms = number_of(record, "total_ms");
  } else {
    *error = "unknown record kind \"" + kind + "\"";
    return false;
  }
  if (!take_events(into, record, error)) return false;
  // Sorted after each record, not once at the end, so the order by id already holds between two
  // calls.
  std::sort(into->commands.begin(), into->commands.end(),
            [](const command& a, const command& b) { return a.id < b.id; });
  std::sort(into->threads.begin(), into->threads.end(),
            [](const thread_span& a, const thread_span& b) { return a.id < b.id; });
  return true;
}

bool read_report(std::istream& in, run* into, std::string* error) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // getline() reaches the end of the input while reading a line only when that line has no line
    // feed.
    bool last_unterminated = in.eof();
    std::string why;
    if (add_record(into, line, &why)) continue;
    // Reached only when the line was refused; an unterminated last line that parses is kept.
    if (last_unterminated) break;
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}

double first_ms(const run& r) {
  // Without a header the 0 is a placeholder that the first time found replaces, whatever its size;
  // a run with no times gives 0.
  double first = r.has_header ? r.start_ms : 0;
  bool any = r.has_header;
  auto take = [&](double ms) {
    if (!any || ms < first) first = ms;
    any = true;
  };
  for (const request& q : r.requests) {
    if (q.start_ms) take(*q.start_ms);
  }
  for (const command& c : r.commands) take(c.start_ms);
  return first;
}

double last_ms(const run& r) {
  // Starting from first_ms() keeps the result from falling before it, even in an empty run.
  double last = first_ms(r);
  auto take = [&](const std::optional<double>& ms) {
    if (ms && *ms > last) last = *ms;
  };
  for (const request& q : r.requests) {
    take(q.start_ms);
    take(q.end_ms);
    for (const reply_mark& m : q.replies) take(m.ms);
  }
  for (const command& c : r.commands) {
    take(c.start_ms);
    take(c.end_ms);
  }
  for (const thread_span& t : r.threads) {
    take(t.start_ms);
    take(t.end_ms);
  }
  // total_ms is a length, not a time, so it needs the header's start: 1000 plus 500 gives 1500.
  if (r.has_header && r.total_ms) take(r.start_ms + *r.total_ms);
  return last;
}

// Calls last_ms(), a pass over the whole run, for each command without an end.
double end_or_last(const run& r, const command& c) { return c.end_ms ? *c.end_ms : last_ms(r); }

std::vector<int> lane_threads(const run& r) {
  // Thread 0 is put in first, so the request thread has a lane even if it ran no command.
  std::vector<int> ids{0};
  for (const command& c : r.commands) ids.push_back(c.thread);
  for (const thread_span& t : r.threads) ids.push_back(t.id);
  std::sort(ids.begin(), ids.end());
  // unique() drops only equal neighbours, hence the sort before it: 0, 2, 1, 2 becomes 0, 1, 2.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string thread_role(const run& r, int thread) {
  if (thread == 0) return "request thread";
  // Rows are the outer loop, so the table's order decides, not the order of the commands: a thread
  // that ran "rmmod cfg80211" and then "rmmod ath6kl_sdio" is "ath off".
  for (const role_row& row : kRoles) {
    for (const command& c : r.commands) {
      if (c.thread == thread && c.text.find(row.contains) != std::string::npos) return row.role;
    }
  }
  return "worker";
}

std::string lane_name(const run& r, int thread) {
  if (thread == 0) return thread_role(r, 0);
  return "thread " + std::to_string(thread) + ": " + thread_role(r, thread);
}

}  // namespace mmi_timeline
