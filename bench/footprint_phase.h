// The footprint benchmark's phases: one dispatcher each, on a simulated
// phone of its own, in a child process of its own.
#pragma once

#include <string>
#include <vector>

namespace footprint {

struct phase {
  const char* name;
  const char* dispatcher;  // mangled name; null: the entry
  const char* chip;
  std::vector<const char*> cycle;
};

// Each cycle brings the radio back to off, so that it can repeat.
extern const phase kPhases[3];

// Runs in a child process: loads the module, runs a warm-up cycle and then
// `requests` counted requests, and writes its findings to `out` as
// tab-separated lines ("phase", "snapshot", "kind" and "error" records);
// standard error goes to err_path.
void run_phase(const phase& p, const std::string& module_path, const std::string& tools,
               int requests, int out, const std::string& err_path);

}  // namespace footprint
