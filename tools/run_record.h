// The record of one mmi-host run: every request with its replies, verdict,
// expectations and the commands it ran, written as it happens to the report
// (--report, JSON Lines, docs/run-records.md) and at the end to the JUnit
// file (--junit), and summed up on standard error.
//
// Every way a run ends goes through finish(): the last request done, the
// first failure under --fail-fast, a request over --timeout, the module
// calling exit(), a signal, an interrupted command, a reply that could not
// be delivered, a bad script line. It ends the processes left below
// mmi-host, removes a temporary simulated phone, writes the closing records
// and the summary, and for the endings that cannot wait for the module,
// ends the process itself.
//
// Thread-safe: the request thread, the module's workers (through the shim's
// events and the reply sink), the watcher thread and an exit() handler all
// call in. Allocated once and never destroyed: module threads may still
// call in while the process exits.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/expectations.h"

struct mmi_shim_event;

namespace mmi_cli {

struct run_state;

// mmi-host's exit statuses; a run ended by signal N exits 128 + N.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;       // a request failed, or the module ended the process
constexpr int kExitUsage = 2;        // usage error, unreadable input, a refused script line
constexpr int kExitTimedOut = 3;     // a request ran past --timeout
constexpr int kExitUndelivered = 4;  // a reply could not be written to standard output
constexpr int kExitBySignal = 128;

enum class ending { completed, failed_fast, timed_out, module_exit, interrupted, undelivered, bad_input };

struct run_setup {
  std::string host_version;    // empty: not known (written as null)
  std::string module_version;  // empty: not known
  std::string module_path;
  std::string module_build_id;  // hex; empty: none
  std::string station;          // empty: not given
  std::string phone;
  std::vector<std::pair<std::string, std::string>> config;
  int run_mode = 0;
  std::string dispatch = "entry";
  bool sim = false;
  std::string sim_state;          // the phone's directory, when sim
  std::function<bool()> close_sim;  // ends the phone's session: false when it cannot
  double timeout_s = 0;           // 0: none
  bool strict = false;
  bool fail_fast = false;
  bool verdicts = false;          // the --verdicts lines on standard error
  bool from_arguments = false;    // requests from the command line, not a script
  int report_fd = -1;
  int junit_fd = -1;
  int timeline_fd = -1;      // the run drawn from its records at the end
  int trace_events_fd = -1;
};

// A command the module ran, from the shim's events.
struct command_info {
  long id = 0;
  int thread = 0;  // 0: the request thread; N: the module's Nth thread
  std::string call;  // "system" or "popen"
  std::string text;
  double start_ms = 0;
  bool failed_on_purpose = false;  // MMI_FAULT
  bool ended = false;
  double end_ms = 0;
  int status = 0;  // raw wait status; -1: the call failed
  bool listed = false;  // in a report record already
};

struct reply_info {
  double ms = 0;
  std::string text;
};

// One request of the run, as recorded.
struct request_result {
  int index = 0;  // from 1, in order, the requests not run included
  int line = 0;   // script line; 0 for a request from the command line
  std::string text;
  bool ran = false;
  bool returned = false;  // the module handed back a verdict
  std::string start_utc;
  double start_ms = 0;
  double end_ms = 0;
  std::vector<reply_info> replies;
  int verdict = 0;
  expectations expected;
  check_result checked;
  std::vector<std::string> received;  // the reply lines
  bool no_reply = false;
  bool reply_disagrees = false;  // verdict pass, a reply says "failed"
  // pass, fail, timeout, interrupted, module_exit, undelivered, not_run
  std::string outcome;
  std::vector<long> command_ids;  // commands that started while it ran
};

// A script request that was read but never run, with its expectation lines.
struct unrun_request {
  int line = 0;
  std::vector<std::string> words;
  std::vector<std::pair<int, std::string>> expectation_lines;
};

class run_record {
 public:
  static run_record& instance();

  void configure(run_setup setup);
  // Lists the requests that can still be read without waiting, for the
  // "not run" records; called by finish() with nothing of ours locked. It
  // must not wait for the request thread.
  void set_rest_lister(std::function<std::vector<unrun_request>()> lister);

  // The header record. Nothing is written to the report before it.
  void begin();

  // line: the script line (0 for a request from the command line).
  void request_begins(int line, const std::vector<std::string>& words);
  // A reply the module sent; false when it must not reach standard output
  // (the run is ending: no late "success!" after an interrupt).
  bool reply_arrives(const char* text, std::size_t length);
  // Standard output refused a reply; ends the run (never returns).
  void reply_undelivered(int error);
  void request_returned(int verdict);
  // An expectation line under the current request; false with a reason.
  bool add_expectation(const std::string& line, std::string* error);
  // Checks and records the current request; true when it passed.
  bool request_done();

  // A shim event (docs/run-records.md): recorded; a command ended by SIGINT
  // or SIGQUIT ends the run.
  void shim_event(const mmi_shim_event& event);

  // The one routine every ending goes through. Returns the exit status for
  // completed, failed_fast, bad_input and module_exit (the caller exits);
  // for the others it ends the process. A second call while one is under
  // way from another thread waits for the process to end.
  int finish(ending how, int signal = 0);

  // When the current request's time is up (CLOCK_MONOTONIC ms), if --timeout.
  std::optional<double> deadline_ms();

  // Every report record written so far, one JSON text each, in order.
  std::vector<std::string> records();

 private:
  run_record() = default;
  run_state* s_ = nullptr;
  std::mutex guard_;
};

double monotonic_ms();

}  // namespace mmi_cli
