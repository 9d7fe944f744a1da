// The run's set-up, built once from the options and what the run found:
// the module's file and versions, the phone, this machine's name.
#pragma once

#include <string>

#include "tools/host/options.h"
#include "tools/host/phone.h"
#include "tools/run/run_model.h"

namespace mmi {

// request_fd: where the script comes from, when it is no arguments.
run_setup make_setup(const options& parsed, const std::string& module_path,
                     const simulated_phone& phone, int request_fd);

}  // namespace mmi
