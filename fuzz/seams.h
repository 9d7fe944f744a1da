// The fuzz build's stand-ins for the host and for the C library calls that
// reach outside the process. The module's objects are linked with
// -Wl,--wrap=NAME for system, popen, pclose, fgets, sleep, usleep,
// pthread_create and pthread_detach, so its calls land in seams.cpp. While
// a fuzz target has faking on (on its own thread, around its calls into the
// module), commands run nothing, pauses return at once, a worker runs to
// its end inside pthread_create, and each popen reads the output the
// target set. Everything else, and every other thread (libFuzzer's own),
// gets the real calls.
#pragma once

#include <string>
#include <vector>

#include "host/mmi.h"

namespace fuzz {

// Faking on or off for the calling thread.
void set_faking(bool on);

// What the next popen calls do: fail (null), or yield this output.
void set_popen_fails(bool fails);
void set_output(std::string bytes);

// What the module did since the last reset.
struct calls {
  std::vector<std::string> commands;  // system and popen, in order
  int fgets_calls = 0;                // fgets calls that returned a piece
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
  std::vector<std::string> replies;
};
host& the_host();
mmi_module* module_handle();  // what registration handed the module

}  // namespace fuzz
