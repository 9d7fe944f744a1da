// A request script given with -f FILE. It is read and checked whole before
// the phone or the module is touched, so a bad line near its end costs no
// run; the run then reads it again from its start.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/host/script_head.h"
#include "tools/run/measurement.h"

namespace mmi {

// What reading the whole file told, for the run's set-up.
struct script_file_facts {
  int requests = 0;    // how many the script holds
  std::string sha256;  // of the whole file, lowercase hex
  script_head head;    // what its head said
};

// Opens the file and takes every line as the run would. "" with the open
// descriptor (at the file's start) in *fd, or the problem: "FILE:N: REASON"
// for a refused line, or why the file cannot be read.
// limits: --limits, whose every name must be a measurement of the script:
// the whole script is known here, so the rule (run_core.h) is checked here.
// rules: what its lines are held to (script_head.h).
std::string open_script_file(const std::string& path, const std::map<std::string, limits>& limits,
                             const script_rules& rules, int* fd,
                             script_file_facts* facts = nullptr);

// A request argument that names an existing file was meant as a script:
// the problem, pointing at -f, or "".
std::string request_naming_a_file(const std::vector<std::string>& requests);

}  // namespace mmi
