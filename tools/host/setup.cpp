/*
 * Gathers into one run_setup what the options, the module's file, the simulated phone and the
 * machine say about a run. Nothing here reports an error: a script whose path cannot be found is
 * recorded as "-", and a host name that cannot be read stays empty.
 */
#include "tools/host/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tools/host/run_id.h"
#include "tools/host/versions.h"

namespace mmi {

namespace {
constexpr std::size_t kHostNameBytes = 256;  // past HOST_NAME_MAX
constexpr char kStream[] = "-";              // a script from a pipe or a terminal

// The path of the file standard input was redirected from, or kStream.
std::string script_path(int request_fd) {
  struct stat status {};
  // Only a regular file has a path worth recording; the link of a pipe reads like "pipe:[123]".
  if (fstat(request_fd, &status) != 0 || !S_ISREG(status.st_mode)) return kStream;
  std::string link = "/proc/self/fd/" + std::to_string(request_fd);
  char target[4096];
  ssize_t length = readlink(link.c_str(), target, sizeof target);
  // readlink adds no NUL and cuts a long target without an error, so a result that fills the
  // buffer may be incomplete and is not used.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/')
    return kStream;
  return {target, static_cast<std::size_t>(length)};
}
}  // namespace

run_setup make_setup(const options& parsed, const std::string& module_path,
                     const simulated_phone& phone, int request_fd) {
  run_setup setup;
  setup.run_id = new_run_id();
  // As --version reads them from the files; empty ones are written as null.
  version_info versions = read_versions(module_path);
  setup.host_version = versions.host;
  setup.module_version = versions.module;
  setup.module_path = module_path;
  setup.module_build_id = versions.module_build_id;
  char host[kHostNameBytes] = "";
  // The last byte is held back and the array starts zeroed, so a name cut short still ends in NUL.
  gethostname(host, sizeof host - 1);
  setup.host_name = host;
  setup.station = parsed.station;
  setup.phone = parsed.phone;
  setup.config = parsed.config;
  setup.run_mode = parsed.run_mode;
  setup.dispatch = parsed.dispatch_text;
  setup.sim = phone.used();
  setup.sim_state = phone.state_dir();
  setup.clock = parsed.simulated_clock ? "simulated" : "real";
  setup.from_arguments = !parsed.requests.empty();
  setup.script_file = parsed.script_file;
  if (!parsed.script_file.empty()) {
    setup.script = parsed.script_file;
  } else if (!setup.from_arguments) {
    // The descriptor is passed in because take_standard_streams puts /dev/null on 0, which would
    // give "-" even for a redirected file.
    setup.script = script_path(request_fd);
  }
  setup.options = parsed.given;
  // Counts requests given as arguments; it is 0 when they come from a script.
  setup.planned = static_cast<int>(parsed.requests.size());
  setup.timeout_s = parsed.timeout_s;
  setup.strict = parsed.strict;
  setup.fail_fast = parsed.fail_fast;
  setup.limit_overrides = parsed.limit_overrides;
  setup.repeat = parsed.repeat;
  setup.only = parsed.only;
  setup.skip = parsed.skip;
  setup.teardown_timeout_s = parsed.teardown_timeout_s;
  return setup;
}

}  // namespace mmi
