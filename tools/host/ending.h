// The one routine every way a run ends goes through: the last request done,
// the first failure under --fail-fast, a request over --timeout, the module
// calling exit(), a signal, an interrupted command, a reply that could not
// be delivered, a bad script line, a usage error. It tells the core what
// the end brings (a signal that came, the --config keys never read, what
// the script still held) and the core decides how the run ends, the
// request under way and the exit status; it ends every process left below
// mmi-host, removes a temporary simulated phone, has the core finish (the
// closing records, the summary, JUnit, the picture), names the files that
// could not be written, runs the steps after the run's end (the results
// upload), and for the endings that cannot wait for the module ends the
// process itself.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/run/run_model.h"

namespace mmi {

class run_core;
class run_outputs;
class script_reader;
class simulated_phone;

class run_ending {
 public:
  // Allocated once and never destroyed: module threads and an exit()
  // handler may still call in while the process exits.
  static run_ending& instance();

  // What an ending must take care of, as each comes to exist.
  void take_phone(simulated_phone* phone) { phone_ = phone; }
  void take_outputs(const run_outputs* outputs) { outputs_ = outputs; }
  void take_run(run_core* core, script_reader* script) {
    core_ = core;
    script_ = script;
  }
  // The --config settings handed to the module's domain: a key it never
  // asked for is named at the end (and under --strict the core refuses a
  // run that went to its end).
  void take_config(std::string domain, std::vector<std::pair<std::string, std::string>> settings) {
    config_domain_ = std::move(domain);
    config_ = std::move(settings);
  }
  // A step once the run has finished and every output is written, in the
  // order taken; it changes no status.
  void take_step_after_end(std::function<void()> step) { after_end_.push_back(std::move(step)); }

  // Returns the exit status for completed, failed_fast, bad_input and
  // module_exit (the caller exits); for the others it ends the process. A
  // second call while one is under way from another thread waits for the
  // process to end.
  int end(ending how, int signal = 0, int error = 0);

  // A timeout, or a signal: where the script has a teardown within reach
  // and the run is neither stopped nor in its teardown, the main part
  // stops (the request under way decided, every process below mmi-host
  // ended, so the module comes back) and the request thread goes on to the
  // teardown. Otherwise the run ends here, as end() ends it.
  void stop(ending how, int signal = 0);
  // The same, for the signal that may already have stopped the run (the
  // request thread, a command ended by it, the watcher's first look at
  // it): nothing more when it did.
  void stop_once(ending how, int signal);

  // Starts the watcher over the run taken: a request past its deadline
  // stops the run; the first signal stops it, a second one ends it at
  // once, teardown or not.
  void start_watching();

 private:
  run_ending() = default;
  void stop_or_end(ending how, int signal, bool once);
  run_core* core_ = nullptr;
  script_reader* script_ = nullptr;
  simulated_phone* phone_ = nullptr;
  const run_outputs* outputs_ = nullptr;
  std::string config_domain_;
  std::vector<std::pair<std::string, std::string>> config_;
  std::vector<std::function<void()>> after_end_;
  bool ended_before_run_ = false;
  std::mutex stopping_;
};

// "mmi-host: REASON (see mmi-host --help)" on standard error, the ending
// (a temporary phone made so far is removed), exit status 2.
[[noreturn]] void usage_error(const std::string& reason);

}  // namespace mmi
