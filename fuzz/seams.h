// The fuzz build's stand-ins for the host and for the C library calls that
// reach outside the process. The module's objects are linked with
// -Wl,--wrap=NAME for system, popen, pclose, fgets, sleep, usleep,
// pthread_create and pthread_detach, so its calls land in seams.cpp. While
// a fuzz target has faking on (on its own thread, around its calls into the
// module), commands run nothing, pauses return at once, a worker runs to
// its end inside pthread_create, and each popen reads the output the
// target set. Everything else, and every other thread (libFuzzer's own),
// gets the real calls.
//
// Why a host of its own: tests/module's recording fake locks and counts
// atomically for tests that press buttons from other threads, and keeps
// each reply as a string of its own; bench/'s keeps no replies at all. Here
// one thread runs millions of executions of up to thousands of replies
// each, which must be kept and compared: records go into logs that keep
// their room from one execution to the next. This host also serves the
// output the wrapped popen and fgets read, and the configuration by key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/mmi.h"

namespace fuzz {

// Texts in the order they came, in one buffer; clear() keeps the room, so
// an execution allocates only when it records more than any before it.
class text_log {
 public:
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void add(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// Faking on or off for the calling thread.
void set_faking(bool on);

// What the next popen calls do: fail (null), or yield the output held here
// (fill it in place; its room stays from one execution to the next).
void set_popen_fails(bool fails);
std::string& output();

// What the module did since the last reset.
struct calls {
  text_log commands;    // system and popen, in order
  int fgets_calls = 0;  // fgets calls that returned a piece
  int pcloses = 0;
  int popens_opened = 0;
};
calls& recorded();
void reset_recorded();

// The host: the current request, configuration, run mode and replies.
struct host {
  request_params params{0, nullptr};
  const char* config[3] = {nullptr, nullptr, nullptr};  // the module's three keys, in their order
  int run_mode = 0;
  int get_params_calls = 0;
  int clean_source_calls = 0;
  text_log replies;
};
host& the_host();
mmi_module* module_handle();  // what registration handed the module

// Writes the message and ends the process with abort(), so that libFuzzer
// keeps the input (standard error is buffered: see seams.cpp).
[[noreturn]] void fault(const char* target, std::string_view what);

}  // namespace fuzz
