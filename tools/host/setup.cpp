#include "tools/host/setup.h"

#include <unistd.h>

#include "tools/host/versions.h"

namespace mmi {

namespace {
constexpr std::size_t kHostNameBytes = 256;  // past HOST_NAME_MAX
}  // namespace

run_setup make_setup(const options& parsed, const std::string& module_path,
                     const simulated_phone& phone) {
  run_setup setup;
  // As --version reads them from the files; empty ones are written as null.
  version_info versions = read_versions(module_path);
  setup.host_version = versions.host;
  setup.module_version = versions.module;
  setup.module_path = module_path;
  setup.module_build_id = versions.module_build_id;
  char host[kHostNameBytes] = "";
  gethostname(host, sizeof host - 1);
  setup.host_name = host;
  setup.station = parsed.station;
  setup.phone = parsed.phone;
  setup.config = parsed.config;
  setup.run_mode = parsed.run_mode;
  setup.dispatch = parsed.dispatch_text;
  setup.sim = phone.used();
  setup.sim_state = phone.state_dir();
  setup.from_arguments = !parsed.requests.empty();
  setup.script_file = parsed.script_file;
  setup.timeout_s = parsed.timeout_s;
  setup.strict = parsed.strict;
  setup.fail_fast = parsed.fail_fast;
  setup.limit_overrides = parsed.limit_overrides;
  return setup;
}

}  // namespace mmi
