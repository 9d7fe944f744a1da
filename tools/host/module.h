// The module as mmi-host drives it: loaded as the factory host loads it,
// each request handed to the function --dispatch names.
#pragma once

#include <string>
#include <vector>

#include "host/mmi.h"
#include "tools/host/options.h"

namespace mmi {

struct loaded_module {
  mmi_module* module = nullptr;
  dispatch_kind dispatch = dispatch_kind::entry;
  int wcn_version = 1;
  void* function = nullptr;  // the dispatcher called directly, for all but entry
};

// Loads the module, finds the dispatcher --dispatch names and hands the
// module its configuration and run mode (saying on standard error when a
// direct dispatcher leaves them unused). False with the reason in *error.
bool load_module(const options& parsed, const std::string& path, loaded_module* loaded,
                 std::string* error);

// One request: its words into the module's request record, the dispatcher
// called; returns the verdict.
int call_module(const loaded_module& loaded, const std::vector<std::string>& words);

}  // namespace mmi
