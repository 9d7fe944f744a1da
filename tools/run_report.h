// A run as mmi-host's report records describe it (docs/run-records.md):
// its requests, every command with its start and end, every thread the
// module started. The records come one JSON line at a time, from a report
// file or from mmi-host as it writes them; commands, ends and threads
// merge by id whatever record carried them.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace mmi_timeline {

struct reply_mark {
  double ms = 0;
  std::string text;
};

struct request {
  int index = 0;
  int line = 0;  // 0 when given on the command line
  std::string text;
  std::optional<double> start_ms;  // none for a request that did not run
  std::optional<double> end_ms;
  std::vector<reply_mark> replies;
  std::optional<int> verdict;
  std::string outcome;  // pass, fail, timeout, interrupted, module_exit, undelivered, not_run
};

struct command {
  long id = 0;
  int thread = 0;  // 0 the request thread, N the Nth thread the module started
  std::string call;  // system or popen
  std::string text;
  double start_ms = 0;
  std::optional<double> end_ms;  // none: no end was recorded before the report closed
  std::optional<int> status;
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool failed_on_purpose = false;
};

struct thread_span {
  int id = 0;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  bool failed_on_purpose = false;
};

struct run {
  bool has_header = false;
  double start_ms = 0;
  std::string start_utc;
  std::string mmi_host_version;
  std::string module_path;
  std::string dispatch;
  bool sim = false;
  std::vector<request> requests;    // in order
  std::vector<command> commands;    // by id
  std::vector<thread_span> threads; // by id
  bool has_end = false;
  std::string ended;  // the closing record's "ended"
  int passed = 0;
  int failed = 0;
  int not_run = 0;
  std::optional<double> total_ms;
};

// Takes one record line into the run. False, with the reason, for a line
// that is not a JSON object of a known record kind; blank lines are fine.
bool add_record(run* into, const std::string& line, std::string* error);

// Every line of a report. A last line without its line feed that does not
// parse is what a run killed while writing leaves: it is dropped.
bool read_report(std::istream& in, run* into, std::string* error);

// The earliest and latest time the run mentions; a command without an end
// lasts until the latest.
double first_ms(const run& r);
double last_ms(const run& r);
double end_or_last(const run& r, const command& c);

// Thread ids that appear, 0 first, ascending.
std::vector<int> lane_threads(const run& r);

// What a worker does, from its command lines ("pronto on", "bcm scan");
// "request thread" for thread 0, "worker" when no row of the table fits.
std::string thread_role(const run& r, int thread);

// "request thread" or "thread 2: pronto on".
std::string lane_name(const run& r, int thread);

}  // namespace mmi_timeline
