// The core of a run: takes the run's events in (a request begins, a reply,
// a verdict, the script's expectations, the module's commands and threads,
// the ending), decides each request's outcome and the run's exit status,
// and hands every event to the listeners, which write the outputs. It does
// no I/O of its own and calls nothing above it: times come in with the
// events.
//
// What it keeps does not grow with the run: the run's state (the counts,
// run_model.h), the request under way or last decided, and the commands and
// threads still running. A listener that needs the whole run keeps it
// (run_recorder.h).
//
// Thread-safe: the request thread, the module's workers (replies, the
// shim's events), the watcher thread and an exit() handler all call in.
// Once the ending is claimed, events are no longer taken: a reply must not
// reach standard output, a command must not start.
#pragma once

#include <pthread.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/run/listener.h"
#include "tools/run/measurement.h"
#include "tools/run/run_model.h"

namespace mmi {

class output_file;

// The one rule for --limits: every name it gives is a measurement of the
// script, or a mistyped name would leave a limit unapplied. The first that
// is not, as the usage error says it; "" when each is one. measured: the
// script's measurement names (those --limits gives are enough).
std::string limits_naming_no_measurement(const std::map<std::string, limits>& given,
                                         const std::set<std::string>& measured);

class run_core {
 public:
  explicit run_core(run_setup setup);
  run_core(const run_core&) = delete;
  run_core& operator=(const run_core&) = delete;

  // Before begin(): the listeners, in the order they hear each event.
  void add_listener(run_listener* listener);
  // Before begin(): a file the listeners write. Once it could not be
  // written whole, a run that would exit kExitPassed or kExitFailed exits
  // kExitLostOutput; the other statuses tell of more and stay. Looked at
  // as the run finishes, also after each listener's last writing, so the
  // listeners after one whose file failed then say so.
  void add_output(const output_file* file);

  // The header. Nothing is heard before it.
  void begin(double ms, const std::string& utc);

  void request_begins(request_plan plan, double ms, const std::string& utc);
  // False when the reply must not reach standard output: the run is ending
  // (no late "success!" after an interrupt).
  bool reply_arrives(const std::string& text, double ms);
  void request_returned(int verdict, double ms);
  // The script's expectations of the current request, read after it ran.
  void expectations_read(expectations expected);
  // Decides the current request's outcome; true when it passed.
  bool request_done();
  // The script's expectations of the request last decided, now that more
  // of them came after its outcome was out: it is judged again, and a
  // changed outcome told as a correction. True when it passes now.
  bool expectations_came_late(expectations expected);

  // The module's commands and threads (ids and times are the shim's).
  // False: the run is ending, and the thread must start nothing more.
  bool command_starts(const command& started);
  // SIGINT or SIGQUIT when the command's status says one ended it, which
  // ends the run; else 0.
  int command_ends(long id, double ms, int status);
  void thread_starts(long id, double ms, bool failed_on_purpose);
  void thread_ends(long id, double ms);

  // When the current request's time is up, under --timeout, or the
  // teardown's bound, whichever comes first.
  std::optional<double> deadline_ms();

  // The script's flow (directive lines, --repeat, --only, --skip).
  // The round that begins, under --repeat: each request records it.
  void round_begins(int round);
  // Whether --only and --skip leave the request out; if so it is recorded
  // as skipped. A teardown request is never left out.
  bool left_out(const request_plan& plan);
  // The last request failed and its retry line allows another attempt.
  bool retry_due();
  // That attempt begins: the last request again, with its plan and index.
  void retry_begins(double ms, const std::string& utc);
  void pause_made(const request_plan& plan, double start_ms, double end_ms);
  // The requests a stopped main part leaves before the teardown: not run.
  void left_before_teardown(const std::vector<request_plan>& plans);
  // A timeout or a first signal, where a teardown will follow: the request
  // under way is decided (timeout, interrupted) and the run is stopped,
  // not ended; the module must come back before the teardown runs, within
  // the teardown's bound. False when the run is stopped or ending already.
  bool main_part_stops(ending how, int signal, double ms);
  struct stop {
    ending how;
    int signal;
  };
  std::optional<stop> stopped();
  // The teardown begins: its bound runs from here (or from the stop).
  void teardown_begins(double ms);
  bool in_teardown();

  // A signal came (SIGINT, SIGQUIT, SIGTERM, SIGHUP), whether or not the
  // run stopped on it: a run that then ends in order ends interrupted.
  void signal_arrives(int signal);

  // The ending, in three steps. claim_ending() says whether this caller is
  // the first (it goes on), the one already ending the run or an ending
  // that finished in order (again), or another thread while one ends it,
  // which includes an ending that ends the process itself and has finished
  // its records but not yet exited (elsewhere: it waits for the process to
  // end).
  enum class claim { first, again, elsewhere };
  claim claim_ending();
  // How the run ends when its caller ends it so: a run ending in order
  // (completed, failed_fast) after a signal came is interrupted by it; one
  // whose teardown followed a stop ends as it stopped, with its signal.
  // Tells what record_ending() will record, for what the script still holds.
  stop ending_of(ending how, int signal);
  // What record_ending() decided: how the run ends and, for a run that went
  // to its end and is refused, why (the caller says so on standard error).
  struct decision {
    ending how = ending::completed;
    int signal = 0;
    std::string limits_refused;   // the usage error of a --limits name; else ""
    bool config_refused = false;  // --strict, and a --config key never read
  };
  // Decides how the run ends (ending_of(), then a run that went to its end
  // is refused as bad_input for a --limits name that no measurement of a
  // script read as it ran carries, or under --strict for a --config key
  // never read), the request under way, and records those the script still
  // held (rest) as not run.
  decision record_ending(ending how, int signal, int error, const std::vector<request_plan>& rest,
                         double ms);
  // The SHA-256 of the script as far as it was read, for the closing record.
  void script_read(std::string sha256);
  // The --config keys the module never asked for: before record_ending(),
  // which may refuse the run for them.
  void config_unread(std::vector<std::string> keys);
  // The counts and the exit status; returns the status.
  int finish(double ms);

  // What the core holds, in entries: the last request's replies, commands
  // and measurements, the commands and threads still running and the
  // names of measurements; for a test that it does not grow with the run.
  std::size_t entries_kept();

 private:
  template <typename Event>
  void tell(Event event);
  void settle(request* q) const;
  void take_commands(request* q);
  void note_measurements(const expectations& expected);
  void decided(const request& q);
  // The script's flow: the request under way when the run stops or ends,
  // and a request the run leaves (skipped, or not run).
  void decide_cut_short(request* q, ending how, double ms);
  void record_left(const request_plan& plan, outcome result);
  [[nodiscard]] bool an_output_lost() const;

  std::mutex guard_;
  std::vector<run_listener*> listeners_;
  std::vector<const output_file*> outputs_;
  run_state state_;
  int requests_ = 0;             // begun or left not run: the last one's index
  std::optional<request> last_;  // the request under way, or else the last decided
  bool current_ = false;         // the last request has begun and is not yet decided
  bool running_ = false;         // ... and is inside the module
  std::unordered_map<long, command> running_commands_;  // started, not ended
  std::unordered_map<long, thread_span> running_threads_;
  std::vector<long> unattributed_;  // commands started since the last request was decided
  // Of the script's measurement lines, the names --limits gives.
  std::set<std::string> measurement_names_;
  bool claimed_ = false;
  bool finished_ = false;
  std::string script_sha256_;
  std::vector<std::string> config_unread_;
  int signal_ = 0;  // the first signal that came
  pthread_t finisher_{};
  // The script's flow.
  int round_ = 0;  // under --repeat
  std::optional<stop> stop_;
  bool draining_ = false;  // the stopped request is still inside the module
  bool in_teardown_ = false;
  std::optional<double> teardown_deadline_ms_;
};

}  // namespace mmi
