// A simulated phone for one test: a fresh state directory laid out by
// phone-sim init, and helpers that run command lines on it through /bin/sh
// the way the module's runner does (state directory as the working
// directory, the tools first on PATH, MMI_SIM_STATE set).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sim/state.h"

namespace simtest {

struct shell_result {
  int status = -1;  // exit status; 128+N when ended by signal N
  std::string out;
  std::string err;
};

using env_vars = std::vector<std::pair<std::string, std::string>>;

class test_phone {
 public:
  // knobs: KEY=VALUE pairs stored in the phone's knob file.
  explicit test_phone(const std::vector<std::string>& knobs = {});
  ~test_phone();
  test_phone(const test_phone&) = delete;
  test_phone& operator=(const test_phone&) = delete;

  [[nodiscard]] const std::string& dir() const { return dir_; }

  // Runs the line through /bin/sh -c in the phone, with extra environment;
  // also run only for what it does to the phone, its result unread.
  shell_result sh(const std::string& line,  // NOLINT(modernize-use-nodiscard)
                  const env_vars& env = {}) const;
  // Runs line, failing the test unless it exits 0.
  void ok(const std::string& line) const;
  // Starts the line without waiting, in a process group of its own (so
  // kill(-pid, ...) ends the shell and the tools it started); returns its pid.
  [[nodiscard]] int start(const std::string& line, const env_vars& env = {}) const;

  [[nodiscard]] sim::key_values state() const;
  [[nodiscard]] std::string get(const std::string& key) const { return state().get(key); }
  [[nodiscard]] std::string show() const;
  [[nodiscard]] std::vector<std::string> calls() const;  // calls.log, line by line

 private:
  std::string dir_;
};

// A clock served to the tools the way mmi-host serves its simulated one
// (its two variables, its lines "now" and "sleep COMMAND NS"), so that a
// test running tools directly sees their delays and stamps exactly, at any
// machine speed. Its time moves only when a tool sleeps on it or the test
// advances it; a sleep of hold_ms or more is never answered, as a hanging
// tool's (negative: none is held).
class served_clock {
 public:
  explicit served_clock(long long hold_ms = -1);
  ~served_clock();
  served_clock(const served_clock&) = delete;
  served_clock& operator=(const served_clock&) = delete;

  [[nodiscard]] env_vars env() const;  // for test_phone::sh and start
  [[nodiscard]] double now_ms() const;
  void advance_ms(long long ms);
  [[nodiscard]] std::vector<long long> sleeps_ms() const;  // each sleep asked, in order
  // Waits up to `seconds` of the machine's time until `count` sleeps have
  // been asked; false if they were not.
  [[nodiscard]] bool wait_for_sleeps(std::size_t count, double seconds) const;

 private:
  struct state;
  state* state_;
};

std::string tools_dir();
std::string fixture(const std::string& name);  // contents of a real-tool fixture; "" when absent
std::vector<std::string> lines(const std::string& text);
int count_of(const std::string& text, const std::string& needle);

}  // namespace simtest
