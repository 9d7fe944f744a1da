// The one way the tests start a program (mmi-host, or a probe built like
// it): in a process group of its own, with its standard streams set up as
// the test says (text fed to standard input, or a hostile set-up: a closed
// descriptor, a directory, a full device, a slow non-blocking pipe), a
// signal sent mid-run if asked, and, once it has ended, what it left
// running. Whatever is left in its group is then killed, so the call
// returns. Fails the current test (ADD_FAILURE) on a timeout and when
// standard error holds a sanitizer report.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mmi_test {

using env_list = std::vector<std::pair<std::string, std::string>>;

enum class input { text, file, closed, directory, dev_zero, write_only };
enum class output { capture, slow_nonblocking, dev_full, closed };

struct process_setup {
  std::vector<std::string> argv;  // the program (a cross build's emulator first) and its arguments
  env_list env;                   // added to (or replacing) ours
  std::vector<std::string> env_dropped;  // names of ours that the program must not inherit
  input in = input::text;
  std::string stdin_text;  // for input::text: fed whole, then closed
  std::string stdin_path;  // for input::file: opened for reading, as a shell's "<" (a FIFO
                           // the test writes included)
  output out = output::capture;
  output err = output::capture;             // capture or closed
  std::string cwd;                          // empty: ours
  bool start_with_sigpipe_ignored = false;  // as a careless parent would
  int signal = 0;           // sent after signal_after_ms, to the group or to the program alone
  int signal_after_ms = 0;  // when neither condition below is set
  bool signal_group = true;
  std::function<bool()>
      signal_when;  // if set: signal once it holds (checked every 10 ms), not by time
  std::string signal_when_running;  // if set: signal once a process of this name runs in its group
  double timeout_s = 90;            // then killed, and the test fails
};

struct process_result {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  int status = -1;       // the exit status, or 128 + the signal, as a shell gives it
  bool timed_out = false;
  double seconds = 0;
  double end_ms = 0;  // when it was seen to end, CLOCK_MONOTONIC ms (the report's clock)
  std::string out;
  std::string err;
  std::vector<std::string> left;  // "pid name" of what still ran in its group after it ended
};

process_result start_process(const process_setup& setup);

// The command line that starts mmi-host (a cross build's emulator first).
std::vector<std::string> host_command();

// mmi-host with these arguments, the rest of the set-up as given; the
// trace file of the test's own environment is not passed on.
process_result spawn_host(process_setup setup, const std::vector<std::string>& args);

// ADD_FAILUREs when the text holds a ThreadSanitizer, AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer report.
void expect_no_sanitizer_report(const std::string& err);

}  // namespace mmi_test
