// The script's flow: each request run, the expectation lines under it
// read, its outcome decided, and whether the run goes on. A request's
// outcome is decided as soon as no more of the script is waiting to be
// read, so a program (or a person) that feeds one request at a time and
// waits for its verdict gets it; expectation lines that come later are
// still judged against that request.
#pragma once

#include <string>

#include "tools/host/module.h"
#include "tools/run/run_model.h"

namespace mmi {

class run_core;
class script_reader;

// Runs the script to its end, or to the first failure under fail_fast.
// Returns how the main part ended: completed, failed_fast, or bad_input
// with the reason in *error.
ending run_script(run_core* core, const loaded_module& module, script_reader* script,
                  bool fail_fast, std::string* error);

}  // namespace mmi
