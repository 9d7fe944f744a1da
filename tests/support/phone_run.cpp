/*
 * Flattens a phone_run into the host's argument list and hands it to run_host.
 */
#include "tests/support/phone_run.h"

namespace mmi_test {

// For example dispatch "bcm", knob "chip=bcm" and request "on" become --dispatch bcm --sim
// --sim-knob chip=bcm on.
host_invocation on_phone(const phone_run& run) {
  std::vector<std::string> args;
  if (!run.dispatch.empty()) args.insert(args.end(), {"--dispatch", run.dispatch});
  if (run.state_dir.empty()) {
    args.emplace_back("--sim");
  } else {
    args.insert(args.end(), {"--sim-state", run.state_dir});
  }
  for (const std::string& knob : run.knobs) args.insert(args.end(), {"--sim-knob", knob});
  for (const std::string& value : run.config) args.insert(args.end(), {"--config", value});
  args.insert(args.end(), run.options.begin(), run.options.end());
  args.insert(args.end(), run.requests.begin(), run.requests.end());
  // The timeout and working directory are not taken from the run, so host_invocation's defaults
  // hold.
  host_invocation invocation{args, run.stdin_text, run.env};
  invocation.start_with_sigpipe_ignored = run.start_with_sigpipe_ignored;
  return invocation;
}

host_result run_on_phone(const phone_run& run) { return run_host(on_phone(run)); }

}  // namespace mmi_test
