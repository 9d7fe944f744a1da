// The model of one mmi-host run: its set-up, what the script asks of each
// request (its plan), what each request did (replies, verdict, outcome, the
// commands and threads of the module), and how the run ended. mmi-host's
// core (run_core.h) keeps only what the run's end needs (run_state below)
// and hands each request, command and thread to the listeners as it
// happens; the outputs that need the whole run keep it themselves
// (run_recorder.h: the picture, the trace-event file), and mmi-timeline
// fills the same whole model from a report file
// (tools/report/report_reader.h).
//
// Times are CLOCK_MONOTONIC milliseconds, rounded to the microsecond as the
// report writes them, so that a model read back from a report is the one
// that was written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/run/expectations.h"

namespace mmi {

// How a request ended. The names are the report's.
// skipped: left out by --only or --skip.
enum class outcome { pass, fail, timeout, interrupted, module_exit, undelivered, not_run, skipped };
const char* outcome_name(outcome which);
bool outcome_from_name(const std::string& name, outcome* which);

// How a run ended. The names are the report's.
enum class ending {
  completed,
  failed_fast,
  timed_out,
  module_exit,
  interrupted,
  undelivered,
  bad_input
};
const char* ending_name(ending which);
bool ending_from_name(const std::string& name, ending* which);
// Endings that cannot wait for the module to come back: whoever ends the run
// so ends the process too, at once, with the status decided.
bool ends_the_process_at_once(ending which);

// mmi-host's exit statuses; a run ended by signal N exits 128 + N.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;       // a request failed, or the module ended the process
constexpr int kExitUsage = 2;        // usage error, unreadable input, a refused script line
constexpr int kExitTimedOut = 3;     // a request ran past --timeout
constexpr int kExitUndelivered = 4;  // a reply could not be written to standard output
constexpr int kExitLostOutput = 5;   // a file the run writes could not be written whole
constexpr int kExitBySignal = 128;

// What the run was asked to do, fixed before it begins.
struct run_setup {
  std::string run_id;          // random hex, the run's identity in its report; empty: none
  std::string host_version;    // mmi-host's; empty: not known
  std::string module_version;  // the module file's version note; empty: none
  std::string module_path;
  std::string module_build_id;  // hex; empty: none
  std::string host_name;        // this machine's
  std::string station;          // empty: not given
  std::string phone;
  std::vector<std::pair<std::string, std::string>> config;
  int run_mode = 0;
  std::string dispatch = "entry";  // as given to --dispatch
  bool sim = false;
  std::string sim_state;             // the simulated phone's directory, when sim
  std::string clock = "real";        // the run's clock: "real" or "simulated"
  bool from_arguments = false;       // requests from the command line, not a script
  std::string script_file;           // the script's file (-f), or "": standard input
  std::string script;                // the script's path; "-": a stream; empty: from the arguments
  std::string script_sha256;         // of a -f script, read whole before the run; else empty
  std::vector<std::string> options;  // as given, by their whole names ("--timeout=2")
  int planned = 0;                   // the number of requests when known before the run; else 0
  double timeout_s = 0;              // 0: none
  bool strict = false;
  bool fail_fast = false;
  // --limits: in place of the script's limits of every measurement so named.
  std::map<std::string, limits> limit_overrides;
  // The script's flow: --repeat (0: not given), --only and --skip (shell
  // patterns on a request's text), and the bound of the teardown.
  int repeat = 0;
  std::vector<std::string> only;
  std::vector<std::string> skip;
  double teardown_timeout_s = 0;
};

// What the script asks of one step: a request, or a pause (a directive
// line "pause MS" that calls nothing).
struct request_plan {
  int line = 0;  // script line; 0 for a request from the command line
  std::vector<std::string> words;
  std::string text;  // the words joined by single blanks
  expectations expected;
  bool teardown = false;        // in the script's teardown section
  std::optional<int> pause_ms;  // a pause, not a request
};

// A pause the script made, drawn and recorded like a request's time.
struct pause_span {
  int line = 0;
  int planned_ms = 0;
  double start_ms = 0;
  double end_ms = 0;
  int round = 0;  // under --repeat; else 0
  bool teardown = false;
};

struct reply {
  double ms = 0;
  std::string text;  // exactly as the module sent it
};

// One request: its plan and what it did.
struct request {
  int index = 0;  // from 1, in order, the requests not run included
  request_plan plan;
  std::optional<double> start_ms;  // none: it never ran
  std::optional<double> end_ms;
  std::string start_utc;
  std::vector<reply> replies;
  std::optional<int> verdict;  // none: the module never returned one
  outcome result = outcome::not_run;
  // How the replies and the verdict measured up, for a request that returned.
  std::vector<std::string> received;  // the reply lines
  check_result checked;
  bool no_reply = false;
  bool silent_under_strict = false;          // --strict failed it for getting no reply
  bool reply_disagrees = false;              // verdict pass, a reply says "failed"
  std::vector<measurement_result> measured;  // each measurement line's value and judgement
  std::vector<long> command_ids;  // the commands that started while it was the current one
  // Judged again on expectation lines that came after its verdict was out
  // (a script fed line by line), and the outcome changed.
  bool corrected = false;
  // Under a retry line each attempt is an entry of its own, with the same
  // index: attempt from 1 (0: no retry line), and whether it decides.
  int attempt = 0;
  bool final_attempt = true;
  int round = 0;  // under --repeat, from 1; else 0
};

// A command line the module handed to the shell.
struct command {
  long id = 0;
  int thread = 0;    // 0: the request thread; N: the module's Nth thread
  std::string call;  // "system" or "popen"
  std::string text;
  double start_ms = 0;
  bool failed_on_purpose = false;  // MMI_FAULT
  std::optional<double> end_ms;    // none: still running
  std::optional<int> status;       // raw wait status; -1: the call failed
  std::optional<int> exit_code;
  std::optional<int> signal;
};

// A thread the module started.
struct thread_span {
  long id = 0;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  bool failed_on_purpose = false;
};

// How the run ended, once it has.
struct run_end {
  ending how = ending::completed;
  int signal = 0;         // for interrupted
  int error = 0;          // for undelivered: why standard output refused
  int current_index = 0;  // the request under way when it ended; 0: none
  int exit_status = 0;
  std::optional<double> total_ms;
  std::string script_sha256;               // of the script as far as it was read; empty: none
  std::vector<std::string> config_unread;  // --config keys the module never asked for
};

struct run {
  run_setup setup;
  bool begun = false;  // the header was written (or read)
  double start_ms = 0;
  std::string start_utc;
  std::vector<request> requests;     // in order
  std::vector<command> commands;     // by id
  std::vector<thread_span> threads;  // by id
  std::vector<pause_span> pauses;    // in order
  std::optional<run_end> end;        // set as the run ends
};

// The counts of a run's requests, as every summary gives them.
struct tally {
  int measurements = 0;   // taken on requests that returned
  int out_of_limits = 0;  // of those, the ones that failed
  int passed = 0;
  int failed = 0;  // ran and did not pass, errors included
  int errors = 0;  // of those, the ones that did not end in a verdict of theirs (timeout, ...)
  int not_run = 0;
  int skipped = 0;  // left out by --only or --skip

  // A request counted in, or (judged again, or replaced by a later attempt) out.
  void add(const request& q) { take(q, 1); }
  void remove(const request& q) { take(q, -1); }
  [[nodiscard]] int requests() const { return passed + failed + not_run + skipped; }

 private:
  void take(const request& q, int sign);
};
// Attempts that a later one replaced are not counted.
tally count(const run& r);

// What the core keeps of a run as it goes, and what every listener is
// shown with each event: the set-up, the start, the counts of the requests
// decided so far and, once known, the ending. No request, command or
// thread is kept for the whole run: a listener that needs them all keeps
// its own (run_recorder.h), so a long run costs memory only where asked.
struct run_state {
  run_setup setup;
  bool begun = false;  // the header was written
  double start_ms = 0;
  std::string start_utc;
  tally counted;               // the requests decided so far
  std::optional<run_end> end;  // set as the run ends
};

// Whether the entry at this place is an attempt that a later one of the
// same request replaced (under a retry line).
bool replaced_by_later_attempt(const run& r, std::size_t at);

// "line 12" or, for a request from the command line, "request 3".
std::string request_place(const request& q);

// The command or thread with this id, or null. Logarithmic time: the
// entries are kept in id order.
const command* find_command(const run& r, long id);
command* find_command(run& r, long id);
const thread_span* find_thread(const run& r, long id);
thread_span* find_thread(run& r, long id);

// The entry with this id, added in id order when there is none: constant
// time for an id above every other (the shim counts them up), logarithmic
// to find one, linear only to insert one out of order.
command* command_by_id(run& r, long id);
thread_span* thread_by_id(run& r, long id);

// Milliseconds to the microsecond: enough for a reader, short in a report.
double rounded_ms(double ms);

}  // namespace mmi
