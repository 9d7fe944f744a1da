// Starts mmi-host with standard streams set up as a hostile caller might
// (a full device, a closed descriptor, a directory, a slow non-blocking
// pipe), optionally signals it mid-run, and tells what it left running.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

enum class input { text, closed, directory, dev_zero, write_only };
enum class output { capture, slow_nonblocking, dev_full, closed };

struct spawn_setup {
  std::vector<std::string> args;  // after mmi-host's own path
  std::vector<std::pair<std::string, std::string>> env;
  input in = input::text;
  std::string stdin_text;  // for input::text
  output out = output::capture;
  output err = output::capture;  // capture or closed
  int signal = 0;                // sent after signal_after_ms, to the group or to mmi-host alone
  int signal_after_ms = 0;  // when neither condition below is set
  bool signal_group = true;
  std::function<bool()> signal_when;  // if set: signal once it holds (checked every 10 ms), not by time
  std::string signal_when_running;    // if set: signal once a process of this name runs in its group
  double timeout_s = 60;
};

struct spawn_result {
  int status = -1;  // exit status, or 128 + the signal that ended it
  double seconds = 0;
  double end_ms = 0;  // when it was seen to end, CLOCK_MONOTONIC ms (the report's clock)
  std::string out;
  std::string err;
  std::vector<std::string> left;  // "pid name" of what still ran in its process group after it ended
};

spawn_result spawn_host(const spawn_setup& setup);

// A file holding text, removed by the caller.
std::string temp_file_with(const std::string& text);

}  // namespace cli_test
