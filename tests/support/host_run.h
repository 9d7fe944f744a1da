// Runs build/mmi-host as a child process and hands back everything it did:
// exit status, both output streams, each request with its replies and
// verdict (from --reply-log), and every system/popen/pthread_create call
// the module made (from the shim's MMI_TRACE_FILE). Both records use the
// run's clock, in milliseconds, so times compare directly.
//
//   mmi_test::host_result run = mmi_test::run_host({{"--sim", "on", "state"}});
//   ASSERT_EQ(run.exit_status, 0);
//   EXPECT_EQ(mmi_test::replies_text(run.requests[1]), "...");
//   for (const auto& call : mmi_test::commands_during(run, run.requests[0])) ...
//
// A run on the simulated phone (--sim, --sim-state, --sim-knob) is on the
// simulated clock unless its options name a clock (--clock real): times in
// its records are then exactly those of the module's pauses and the tools'
// delays, whatever the machine's load.
//
// mmi-host is started as tests/support/process.h starts every program: once
// it has exited, commands it left running (a worker's hanging tool) are
// killed with its process group, so the call returns; a timeout or a
// sanitizer report fails the current test. A fresh simulated phone lives in
// a TMPDIR of the run's own, gone when the run is over.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace mmi_test {

struct host_invocation {
  // Not explicit: a test writes its invocation as a braced list.
  // cppcheck-suppress noExplicitConstructor
  host_invocation(std::vector<std::string> args_ = {}, std::string stdin_text_ = {},
                  env_list env_ = {})
      : args(std::move(args_)), stdin_text(std::move(stdin_text_)), env(std::move(env_)) {}

  std::vector<std::string> args;            // options and requests
  std::string stdin_text;                   // fed to mmi-host, then closed
  env_list env;                             // added to (or replacing) ours
  double timeout_seconds = 90;              // then killed, and the test fails
  bool start_with_sigpipe_ignored = false;  // as a careless parent would
  std::string cwd;                          // empty: ours
};

struct reply {
  double ms = 0;
  std::string text;  // exactly as sent, one send_reply each
};

struct request_record {
  std::vector<std::string> words;  // the request's words, without the module name
  double begin_ms = 0;
  double end_ms = 0;  // 0 while not completed
  std::vector<reply> replies;
  int verdict = 0;
  bool completed = false;  // false: the process ended during it
};

// One command or thread start of the shim's trace file, with its end merged
// in (the file's end and thread-end records, found by id).
struct trace_entry {
  double ms = 0;
  std::string thread;              // "request" or "worker"
  std::string call;                // "system", "popen" or "pthread_create"
  std::string text;                // the command line; empty for pthread_create
  long id = 0;                     // the command's id, or the number of the thread created
  int thread_number = 0;           // where: 0 the request thread, N the Nth module thread, -1 other
  bool failed_on_purpose = false;  // MMI_FAULT made the call fail
  bool ended = false;              // the command ended (system returned, pclose) or the thread did
  double end_ms = 0;
  int status =
      0;  // a command: its raw wait status, -1 when it failed; a thread: 0 or the start's error
};

struct host_result {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;  // standard output: the replies
  std::string err;  // standard error
  std::vector<request_record> requests;
  std::vector<trace_entry> trace;
};

host_result run_host(const host_invocation& invocation);

// The starts of a trace file's text, in order, ends merged in; malformed or
// unmatched records fail the current test.
std::vector<trace_entry> parse_trace(const std::string& text);

// The views of a run that tests compare (views.cpp). Each reply of the
// request, as sent, and all of them concatenated.
std::vector<std::string> replies_of(const request_record& request);
std::string replies_text(const request_record& request);

// The trace entries that are command lines (system and popen), in order.
std::vector<trace_entry> commands(const host_result& run);

// Whether the entry started while the request ran: from its begin up to
// (not at) its end; on the simulated clock the next request begins at that
// same instant, and what starts then is the next one's.
bool started_during(const trace_entry& entry, const request_record& request);

// The command lines that started while the request ran, and their texts.
std::vector<trace_entry> commands_during(const host_result& run, const request_record& request);
std::vector<std::string> command_lines_during(const host_result& run,
                                              const request_record& request);

// Fails the current test, with mmi-host's standard error, for each request
// that did not complete.
void expect_every_request_completed(const host_result& run);

// The texts of trace entries.
std::vector<std::string> texts_of(const std::vector<trace_entry>& entries);

// A whole file ("" when it cannot be read: common/whole_file.h), and a
// text's lines without their line feeds.
std::string read_file(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);

}  // namespace mmi_test
