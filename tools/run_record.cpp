/*
 * Turns the events of one run into JSON records, messages on standard error and an exit status.
 * After begin() writes the header, each request passes through request_begins(), reply_arrives(),
 * request_returned() and request_done(), which judges it and emits its record. Command and thread
 * events from the shim wait in lists until the next record takes them. finish() closes whatever is
 * open, lists what did not run, writes the closing record and the optional files, then returns the
 * status or ends the process. All of this shares one run_state under guard_.
 */
#include "tools/run_record.h"

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "tools/children.h"
#include "tools/junit.h"
#include "tools/request_lines.h"
#include "tools/shim.h"
#include "tools/timeline_files.h"
#include "tools/watcher.h"
#include "tools/write_all.h"

namespace mmi_cli {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kFailedWord = "failed";  // in a reply that tells of a failure

const char* ending_name(ending how) {
  switch (how) {
    case ending::completed: return "completed";
    case ending::failed_fast: return "failed_fast";
    case ending::timed_out: return "timed_out";
    case ending::module_exit: return "module_exit";
    case ending::interrupted: return "interrupted";
    case ending::undelivered: return "undelivered";
    case ending::bad_input: return "bad_input";
  }
  return "completed";
}

// Milliseconds to the microsecond: enough for a reader, short in the file.
double rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

std::string utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  // The milliseconds are cut, not rounded: 7999999 ns prints as .007, so the field cannot reach
  // 1000.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The line is put together first and handed over in one call, rather than written piece by piece.
void say(const std::string& line) { mmi_io::write_all(2, "mmi-host: " + line + "\n"); }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// SIGINT or SIGQUIT when a command's status says it ended by one: killed by
// it, or exited with 128 plus it, as a shell that caught it reports.
int interrupt_in(int status) {
  // -1 means that the call itself failed; it is no wait status, so the W macros must not read it.
  if (status == -1) return 0;
  for (int signal : {SIGINT, SIGQUIT}) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return signal;
    // Exit status 130 counts as SIGINT (128 + 2) and 131 as SIGQUIT (128 + 3).
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitBySignal + signal) return signal;
  }
  return 0;
}

}  // namespace

// Durations and deadlines use this clock because setting the system time does not move it. Its
// zero point is arbitrary, so the header gives start_ms beside start_utc to tie the two together.
double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct thread_info {
  long id = 0;
  double start_ms = 0;
  bool failed_on_purpose = false;
  bool ended = false;
  double end_ms = 0;
  // Set once a record has told of the thread's start; from then on its end is told in an entry of
  // its own.
  bool listed = false;
};

// Everything a run gathers, read and changed under guard_. The maps hold each command and thread
// by id, and the lists of ids beside them say what the next record still has to tell.
struct run_state {
  run_setup setup;
  std::function<std::vector<unrun_request>()> rest_lister;
  bool begun = false;
  double start_ms = 0;
  std::string start_utc;
  std::vector<request_result> requests;
  // Stays true after the module returns, while expectation lines may still be added, until
  // request_done() or finish() records the request.
  bool current = false;  // the last request has begun and is not yet recorded
  // Cleared by request_returned(), so the timeout covers the time inside the module and not the
  // reading of expectations.
  bool running = false;  // ... and is inside the module
  std::map<long, command_info> commands;
  std::vector<long> unlisted_commands;
  std::vector<long> ended_since;  // ends not yet in a record
  std::map<long, thread_info> threads;
  std::vector<long> unlisted_threads;
  std::vector<long> thread_ends_since;
  std::vector<std::string> records;
  bool finishing = false;
  bool finished_normally = false;
  // Has a meaning only while finishing is true.
  pthread_t finisher{};
};

run_record& run_record::instance() {
  // Made on first use and not deleted, so threads and exit handlers that still report while the
  // process ends find a live object.
  static run_record* record = [] {
    auto* made = new run_record;
    made->s_ = new run_state;
    return made;
  }();
  return *record;
}

void run_record::configure(run_setup setup) {
  // Replaces the setup as a whole. begin() copies it into the header, so a change after that does
  // not show there.
  std::lock_guard<std::mutex> lock(guard_);
  s_->setup = std::move(setup);
}

void run_record::set_rest_lister(std::function<std::vector<unrun_request>()> lister) {
  std::lock_guard<std::mutex> lock(guard_);
  s_->rest_lister = std::move(lister);
}

namespace {

json command_json(const command_info& command) {
  // The end fields are present from the start as null, so a command still running has the same
  // keys as one that ended.
  json out = {{"id", command.id},
              {"thread", command.thread},
              {"call", command.call},
              {"text", command.text},
              {"start_ms", rounded(command.start_ms)},
              {"end_ms", nullptr},
              {"status", nullptr},
              {"exit_code", nullptr},
              {"signal", nullptr},
              {"failed_on_purpose", command.failed_on_purpose}};
  if (command.ended) {
    out["end_ms"] = rounded(command.end_ms);
    out["status"] = command.status;
    // At most one of exit_code and signal is filled in. On Linux a status of 256 gives exit_code 1
    // and a status of 9 gives signal 9; -1 leaves both null.
    if (command.status != -1 && WIFEXITED(command.status)) out["exit_code"] = WEXITSTATUS(command.status);
    if (command.status != -1 && WIFSIGNALED(command.status)) out["signal"] = WTERMSIG(command.status);
  }
  return out;
}

json end_json(const command_info& command) {
  // Taken from the full form, so that an end told later is rounded and decoded just like one told
  // with its start.
  json whole = command_json(command);
  return {{"id", command.id},
          {"end_ms", whole["end_ms"]},
          {"status", whole["status"]},
          {"exit_code", whole["exit_code"]},
          {"signal", whole["signal"]}};
}

// The short form, with whole false, is for a thread whose start an earlier record has told: the id
// joins the two.
json thread_json(const thread_info& thread, bool whole) {
  json out = {{"id", thread.id}};
  if (whole) out["start_ms"] = rounded(thread.start_ms);
  out["end_ms"] = thread.ended ? json(rounded(thread.end_ms)) : json(nullptr);
  if (whole) out["failed_on_purpose"] = thread.failed_on_purpose;
  return out;
}

json expectation_json(const request_result& request) {
  if (!request.expected.any()) return nullptr;
  json received = json::array();
  for (const std::string& line : request.received) received.push_back(line);
  // A request that did not run shows what it expected, but met is null because nothing was judged.
  json out = {{"met", request.ran ? json(request.checked.met) : json(nullptr)},
              {"verdict", request.expected.verdict ? json(*request.expected.verdict) : json(nullptr)},
              {"expected", request.expected.source},
              {"received", received}};
  return out;
}

}  // namespace

// The events since the previous record, into the record's three lists.
static void take_events(run_state* s, json* record, std::vector<long>* command_ids) {
  // Ends must be gone through before the starts, while listed still speaks of earlier records. A
  // command that starts and ends between two records then appears once, in commands, with its end
  // filled in. One that starts before record 1 and ends after it is in the commands of record 1
  // with a null end_ms, and in the ends of record 2. Marking the starts first would tell the first
  // command's end twice.
  json ends = json::array();
  for (long id : s->ended_since) {
    command_info& command = s->commands[id];
    if (command.listed) ends.push_back(end_json(command));
  }
  json commands = json::array();
  for (long id : s->unlisted_commands) {
    command_info& command = s->commands[id];
    command.listed = true;
    commands.push_back(command_json(command));
    // Ties the command to the request whose record lists it; the closing record and requests that
    // did not run pass null.
    if (command_ids != nullptr) command_ids->push_back(id);
  }
  json threads = json::array();
  // Same order as for commands, though here ends and starts share one list and differ by their
  // keys.
  for (long id : s->thread_ends_since) {
    thread_info& thread = s->threads[id];
    if (thread.listed) threads.push_back(thread_json(thread, false));
  }
  for (long id : s->unlisted_threads) {
    thread_info& thread = s->threads[id];
    thread.listed = true;
    threads.push_back(thread_json(thread, true));
  }
  // Emptied so that each event is told in one record; a record built and then not emitted would
  // lose its events.
  s->ended_since.clear();
  s->unlisted_commands.clear();
  s->thread_ends_since.clear();
  s->unlisted_threads.clear();
  (*record)["commands"] = commands;
  (*record)["ends"] = ends;
  (*record)["threads"] = threads;
}

// One record: one line, one write(), so a killed run leaves whole lines.
static void emit(run_state* s, const json& record) {
  // Text from the module may not be valid UTF-8. With the replace handler such bytes become
  // U+FFFD, where the default handler would throw. Line breaks inside strings are escaped, so a
  // record stays one line.
  std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
  // Kept in memory even when no report is asked for, since records() and the timeline are served
  // from here.
  s->records.push_back(line);
  if (s->setup.report_fd >= 0) mmi_io::write_all(s->setup.report_fd, line + "\n");
}

void run_record::begin() {
  std::lock_guard<std::mutex> lock(guard_);
  const run_setup& setup = s_->setup;
  // finish() emits records and the summary only when this is set, so a run that ends before its
  // header writes no records.
  s_->begun = true;
  s_->start_ms = monotonic_ms();
  s_->start_utc = utc_now();
  char host[256] = "";
  // The array starts out all zero and its last byte is held back, so a name cut short is still
  // terminated.
  gethostname(host, sizeof host - 1);
  json config = json::array();
  for (const auto& [key, value] : setup.config) config.push_back({key, value});
  json header = {{"record", "header"},
                 {"mmi_host_version", text_or_null(setup.host_version)},
                 {"module_version", text_or_null(setup.module_version)},
                 {"module_path", setup.module_path},
                 {"module_build_id", text_or_null(setup.module_build_id)},
                 {"host", host},
                 {"start_utc", s_->start_utc},
                 {"start_ms", rounded(s_->start_ms)},
                 {"station", text_or_null(setup.station)},
                 {"phone", text_or_null(setup.phone)},
                 {"config", config},
                 {"run_mode", setup.run_mode},
                 {"dispatch", setup.dispatch},
                 {"sim", setup.sim},
                 {"sim_state", setup.sim ? json(setup.sim_state) : json(nullptr)},
                 {"requests_from", setup.from_arguments ? "arguments" : "stdin"},
                 {"timeout_s", setup.timeout_s > 0 ? json(setup.timeout_s) : json(nullptr)},
                 {"strict", setup.strict},
                 {"fail_fast", setup.fail_fast}};
  emit(s_, header);
}

void run_record::request_begins(int line, const std::vector<std::string>& words) {
  std::lock_guard<std::mutex> lock(guard_);
  request_result request;
  // Counted from 1. The requests that finish() adds as not run go on from the same count.
  request.index = static_cast<int>(s_->requests.size()) + 1;
  request.line = line;
  request.text = join_words(words);
  request.ran = true;
  request.start_utc = utc_now();
  request.start_ms = monotonic_ms();
  s_->requests.push_back(request);
  s_->current = true;
  s_->running = true;
}

// False tells the caller that the run is ending and the reply was not recorded. A reply outside a
// request gives true but is kept nowhere, as there is no request to hold it.
bool run_record::reply_arrives(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(guard_);
  if (s_->finishing) return false;
  if (s_->current) s_->requests.back().replies.push_back({monotonic_ms(), std::string(text, length)});
  return true;
}

void run_record::request_returned(int verdict) {
  std::lock_guard<std::mutex> lock(guard_);
  // Without a current request there is nothing to close; back() on an empty list would be
  // undefined.
  if (!s_->current) return;
  request_result& request = s_->requests.back();
  // Set here and not at request_done(), so the duration leaves out the time spent reading
  // expectations.
  request.end_ms = monotonic_ms();
  request.verdict = verdict;
  request.returned = true;
  s_->running = false;
}

bool run_record::add_expectation(const std::string& line, std::string* error) {
  std::lock_guard<std::mutex> lock(guard_);
  // Expectations belong to the request last begun, and are taken until its record is written.
  if (!s_->current) {
    *error = "an expectation line before the first request";
    return false;
  }
  return mmi_cli::add_expectation(line, &s_->requests.back().expected, error);
}

// The name of a request in messages: where it came from and its text.
static std::string request_name(const run_setup& setup, const request_result& request) {
  std::string where = setup.from_arguments || request.line == 0 ? "request " + std::to_string(request.index)
                                                                 : "line " + std::to_string(request.line);
  return where + ": " + visible(request.text);
}

static void verdict_line(const run_setup& setup, const request_result& request) {
  if (!setup.verdicts) return;
  std::string line = "verdict: " + visible(request.text) + ": ";
  char duration[48];
  std::snprintf(duration, sizeof duration, "%.0f ms", request.end_ms - request.start_ms);
  // Other outcomes, such as timeout, are printed in place of a verdict word, because the module
  // may not have given a verdict.
  if (request.outcome == "pass" || request.outcome == "fail") {
    line += verdict_word(request.verdict) + " (" + duration;
    if (request.no_reply) line += ", no reply";
    if (request.reply_disagrees) line += ", reply says failed";
    if (request.expected.any() && !request.checked.met) line += ", not as the script expects";
    line += ")";
  } else {
    line += request.outcome + " (" + duration + ")";
  }
  mmi_io::write_all(2, line + "\n");
}

// Decides the outcome of a request that returned, from its verdict, its
// replies and the script's expectations, and tells standard error.
static void settle(const run_setup& setup, request_result* request) {
  std::string all;
  // Joined with nothing between, so a line or the word "failed" that arrives split over two
  // replies is still seen whole.
  for (const auto& reply : request->replies) all += reply.text;
  request->received = reply_lines(all);
  request->no_reply = request->replies.empty();
  // Reported but not judged: a verdict of 0 with "failed" in the reply still passes if the rest
  // holds.
  request->reply_disagrees = request->verdict == 0 && all.find(kFailedWord) != std::string::npos;
  request->checked = check(request->expected, request->received, request->verdict);
  // A script that states any expectation for the request is judged by that alone, even when no
  // reply came.
  bool strict_fail = setup.strict && request->no_reply && !request->expected.any();
  // A verdict the script states replaces "pass": "= fail" expects a failure.
  bool verdict_good = request->expected.verdict.has_value() ? request->checked.verdict_met : request->verdict == 0;
  // Without a stated verdict, 0 with the expected lines passes and 1 fails, whatever the lines
  // say.
  bool passed = verdict_good && request->checked.lines_met && !strict_fail;
  request->outcome = passed ? "pass" : "fail";
  std::string name = request_name(setup, *request);
  if (request->no_reply) say(name + ": no reply" + (strict_fail ? " (a failure under --strict)" : ""));
  if (!request->checked.met) {
    std::string table = side_by_side(request->expected, request->received, request->verdict);
    table.pop_back();  // say() ends the line
    say(name + ": not as the script expects\n" + table);
  }
}

// Call this once per request, when its outcome is set: take_events() empties the waiting lists, so
// a second call would give a record without them. The keys keep the order in which they are added.
static json request_json(run_state* s, request_result* request) {
  json replies = json::array();
  for (const auto& reply : request->replies) replies.push_back({{"ms", rounded(reply.ms)}, {"text", reply.text}});
  json record = {{"record", "request"},
                 {"index", request->index},
                 {"line", request->line > 0 ? json(request->line) : json(nullptr)},
                 {"text", request->text}};
  // A request that did not run has no times, replies or verdict at all, rather than nulls or
  // zeros.
  if (request->ran) {
    record["start_utc"] = request->start_utc;
    record["start_ms"] = rounded(request->start_ms);
    record["end_ms"] = rounded(request->end_ms);
    record["duration_ms"] = rounded(request->end_ms - request->start_ms);
    record["replies"] = replies;
    // The module gave no verdict if it did not return, so the field is null and not a number that
    // looks like one.
    record["verdict"] = request->returned ? json(request->verdict) : json(nullptr);
  }
  record["outcome"] = request->outcome;
  record["expectation"] = expectation_json(*request);
  record["no_reply"] = request->ran && request->returned && request->no_reply;
  record["reply_disagrees"] = request->reply_disagrees;
  take_events(s, &record, request->ran ? &request->command_ids : nullptr);
  return record;
}

// False means that the request failed, which lets the caller stop early. True also covers having
// nothing to record, and a run that is ending, where finish() records the request itself.
bool run_record::request_done() {
  std::lock_guard<std::mutex> lock(guard_);
  if (!s_->current || s_->finishing) return true;
  request_result& request = s_->requests.back();
  // The outcome has to be settled before the verdict line and the record, which both print it.
  settle(s_->setup, &request);
  verdict_line(s_->setup, request);
  emit(s_, request_json(s_, &request));
  // Cleared after the record is out, so finish() does not settle and emit the same request again.
  s_->current = false;
  return request.outcome == "pass";
}

void run_record::shim_event(const mmi_shim_event& event) {
  int interrupt = 0;
  {
    std::unique_lock<std::mutex> lock(guard_);
    if (event.kind == MMI_SHIM_COMMAND_START && s_->finishing) {
      // The run is ending: a module thread starts nothing more that could
      // outlive it; the process ends around it.
      lock.unlock();
      // The thread is parked with guard_ released; holding it here would block each other method
      // that takes the lock.
      for (;;) pause();
    }
    switch (event.kind) {
      case MMI_SHIM_COMMAND_START: {
        // The entry is made by this lookup; the id is also queued, so that the next record lists
        // the command.
        command_info& command = s_->commands[event.id];
        command.id = event.id;
        command.thread = event.thread;
        command.call = event.call == MMI_SHIM_POPEN ? "popen" : "system";
        command.text = event.text != nullptr ? event.text : "";
        command.start_ms = event.ms;
        command.failed_on_purpose = event.failed_on_purpose != 0;
        s_->unlisted_commands.push_back(event.id);
        break;
      }
      case MMI_SHIM_COMMAND_END: {
        command_info& command = s_->commands[event.id];
        // A second end for the same command is ignored: the first status stands and the id is
        // queued once.
        if (command.ended) break;
        command.ended = true;
        command.end_ms = event.ms;
        command.status = event.status;
        s_->ended_since.push_back(event.id);
        // Just noted here and acted on below the block, because finish() takes guard_ itself and
        // the mutex is not recursive.
        interrupt = interrupt_in(event.status);
        break;
      }
      case MMI_SHIM_THREAD_START: {
        thread_info& thread = s_->threads[event.id];
        thread.id = event.id;
        thread.start_ms = event.ms;
        thread.failed_on_purpose = event.failed_on_purpose != 0;
        s_->unlisted_threads.push_back(event.id);
        break;
      }
      case MMI_SHIM_THREAD_END: {
        thread_info& thread = s_->threads[event.id];
        thread.ended = true;
        thread.end_ms = event.ms;
        // Queued even if the start has not been in a record yet; take_events() then shows both in
        // the one entry.
        s_->thread_ends_since.push_back(event.id);
        break;
      }
    }
  }
  // A Ctrl-C that ended a command: the module would go on and may report
  // success; the run stops here, as a shell would.
  if (interrupt != 0) finish(ending::interrupted, interrupt);
}

std::optional<double> run_record::deadline_ms() {
  std::lock_guard<std::mutex> lock(guard_);
  if (s_->setup.timeout_s <= 0 || !s_->running || s_->finishing) return std::nullopt;
  // A point on the monotonic clock, not a length of time: a start at 5000 ms with a timeout of 2.5
  // s gives 7500. running implies that the list has a last request.
  return s_->requests.back().start_ms + s_->setup.timeout_s * 1000.0;
}

std::vector<std::string> run_record::records() {
  std::lock_guard<std::mutex> lock(guard_);
  // Returns a copy made under the lock, so the caller can read it while other threads add records.
  return s_->records;
}

void run_record::reply_undelivered(int error) {
  {
    std::lock_guard<std::mutex> lock(guard_);
    // A quick test that avoids a second message. The lock is dropped before finish(), which takes
    // it again and tests finishing for itself, so a run that begins to end in between is handled
    // there.
    if (s_->finishing) return;
  }
  say(std::string("a reply could not be written to standard output: ") + std::strerror(error));
  finish(ending::undelivered);
}

// The run's picture and trace-event file, from the records as a report
// reader would read them.
static void draw_timeline(const run_setup& setup, const std::vector<std::string>& records) {
  mmi_timeline::run drawn;
  std::string error;
  for (const std::string& record : records) {
    // Stops at the first record refused. Once an error is set no files are drawn from the part
    // read so far, just the message is shown, and the exit status stays as it was.
    if (!mmi_timeline::add_record(&drawn, record, &error)) break;
  }
  if (error.empty()) mmi_timeline::write_timeline(drawn, setup.timeline_fd, setup.trace_events_fd, &error);
  if (!error.empty()) say(error);
}

int run_record::finish(ending how, int signal) {
  // A signal that came while the run was ending in order still ends it so.
  if (how == ending::completed || how == ending::failed_fast) {
    if (int received = received_signal(); received != 0) {
      how = ending::interrupted;
      signal = received;
    }
  }
  std::unique_lock<std::mutex> lock(guard_);
  // The first caller does the ending. After an orderly finish has returned, a later call writes
  // nothing and gives kExitFailed.
  if (s_->finishing) {
    if (s_->finished_normally || pthread_equal(s_->finisher, pthread_self())) return kExitFailed;
    lock.unlock();
    for (;;) pause();  // the other finisher ends the process
  }
  // From here to the return or _exit guard_ stays held, so the other methods cannot change the
  // requests or records while they are being closed.
  s_->finishing = true;
  s_->finisher = pthread_self();
  // These endings can come while the module is still running in some thread, so they end the
  // process below instead of returning to the caller.
  bool forced = how == ending::timed_out || how == ending::interrupted || how == ending::undelivered;
  const run_setup& setup = s_->setup;

  // The request under way when the run ended, if any.
  double now = monotonic_ms();
  if (s_->current) {
    request_result& request = s_->requests.back();
    std::string name = request_name(setup, request);
    // A request that returned keeps its own outcome, unless its replies
    // were lost or the run was interrupted while it was the current one.
    bool kept = how != ending::undelivered && how != ending::interrupted;
    // For example, a request that returned verdict 0 just before a timeout is settled and can
    // pass, although the run ends as timed_out. Had it been interrupted, its outcome would be
    // "interrupted" in spite of the verdict.
    if (request.returned && kept) {
      settle(setup, &request);
      if (how == ending::module_exit) say("the module ended the process");
    } else {
      // A request that did return keeps its own end time; for the others the end is the moment the
      // run stopped.
      if (!request.returned) request.end_ms = now;
      switch (how) {
        case ending::timed_out:
          request.outcome = "timeout";
          say(name + ": timed out after " + std::to_string(static_cast<long>(setup.timeout_s)) + " s");
          break;
        case ending::interrupted:
          request.outcome = "interrupted";
          say(name + ": interrupted by " + signal_name(signal));
          break;
        case ending::undelivered:
          request.outcome = "undelivered";
          say(name + ": its replies did not all reach standard output");
          break;
        case ending::module_exit:
          request.outcome = "module_exit";
          say(name + ": the module ended the process");
          break;
        default:
          // A bad line while the request's expectations were still read.
          settle(setup, &request);
      }
    }
    verdict_line(setup, request);
    if (s_->begun) emit(s_, request_json(s_, &request));
    // Cleared like this in request_done() too, so a request has one record whichever of the two
    // closes it.
    s_->current = false;
  } else if (s_->begun && how == ending::interrupted) {
    say(std::string("interrupted by ") + signal_name(signal));
  } else if (s_->begun && how == ending::module_exit) {
    say("the module ended the process");
  }

  // What the script still held. The lister must not wait for a request
  // thread that is reading: it gives up on what is not there yet.
  if (how != ending::bad_input && how != ending::completed && s_->rest_lister) {
    // guard_ is held during this call, so the lister must not call a method of run_record that
    // locks it: that would deadlock.
    std::vector<unrun_request> rest = s_->rest_lister();
    for (const unrun_request& unrun : rest) {
      request_result request;
      request.index = static_cast<int>(s_->requests.size()) + 1;
      request.line = unrun.line;
      request.text = join_words(unrun.words);
      request.outcome = "not_run";
      std::string ignored;
      for (const auto& expectation : unrun.expectation_lines) {
        // A malformed expectation is passed over, since this request is not going to be judged.
        mmi_cli::add_expectation(expectation.second, &request.expected, &ignored);
      }
      say(request_name(setup, request) + ": not run");
      // The first of these records also takes the events still waiting, though they belong to none
      // of these requests.
      if (s_->begun) emit(s_, request_json(s_, &request));
      s_->requests.push_back(request);
    }
  }

  // No process of ours outlives the run, nor a phone made for it alone.
  end_descendants();
  if (setup.close_sim && !setup.close_sim()) {
    say("cannot remove the simulated phone in " + setup.sim_state);
  }

  // Counted after the open request was closed and the unrun ones added, so the three numbers add
  // up to the size of the list.
  int passed = 0, failed = 0, not_run = 0;
  for (const request_result& request : s_->requests) {
    if (request.outcome == "pass") {
      ++passed;
    } else if (request.outcome == "not_run") {
      ++not_run;
    } else {
      // Whatever is neither pass nor not_run counts as failed, which takes in timeout,
      // interrupted, undelivered and module_exit.
      ++failed;
    }
  }
  // The way the run ended decides first; the count of failures matters only for a completed run.
  // An interrupt by SIGINT gives 128 + 2 = 130, even if each request so far passed.
  int status = kExitPassed;
  switch (how) {
    case ending::completed: status = failed > 0 ? kExitFailed : kExitPassed; break;
    case ending::failed_fast: status = kExitFailed; break;
    case ending::module_exit: status = kExitFailed; break;
    case ending::bad_input: status = kExitUsage; break;
    case ending::timed_out: status = kExitTimedOut; break;
    case ending::undelivered: status = kExitUndelivered; break;
    case ending::interrupted: status = kExitBySignal + signal; break;
  }
  // Has a meaning only once begin() has set start_ms; each use below is under begun.
  double total_ms = monotonic_ms() - s_->start_ms;
  if (s_->begun) {
    json closing = {{"record", "end"},        {"passed", passed},
                    {"failed", failed},       {"not_run", not_run},
                    {"total_ms", rounded(total_ms)}, {"ended", ending_name(how)},
                    {"exit_status", status}};
    if (how == ending::interrupted) closing["signal"] = signal;
    // Picks up what happened after the last request's record, such as commands that ended while
    // descendants were being stopped.
    take_events(s_, &closing, nullptr);
    emit(s_, closing);
    char summary[160];
    std::snprintf(summary, sizeof summary, "%zu request%s: %d passed, %d failed, %d not run; %.1f s",
                  s_->requests.size(), s_->requests.size() == 1 ? "" : "s", passed, failed, not_run,
                  total_ms / 1000.0);
    std::string line = summary;
    if (how != ending::completed) line += std::string("; ended: ") + ending_name(how);
    say(line);
    if (setup.junit_fd >= 0) {
      write_junit(setup.junit_fd, setup, s_->requests, s_->commands, s_->start_utc, total_ms);
    }
  }
  // Drawn after the closing record is emitted, so that the timeline sees the end of the run as
  // well.
  if (s_->begun && (setup.timeline_fd >= 0 || setup.trace_events_fd >= 0)) draw_timeline(setup, s_->records);
  // _exit runs no exit handlers or static destructors, which could wait on or clash with threads
  // still inside the module. It does not flush stdio buffers either, so whatever must be written
  // has to be written above.
  if (forced) _exit(status);
  // Lets a later finish() return instead of waiting for a process end that this path leaves to the
  // caller.
  s_->finished_normally = true;
  return status;
}

}  // namespace mmi_cli
