#include "tools/host/process_setup.h"

#include <pthread.h>

#include <cstdlib>

#include "tools/host/ending.h"
#include "tools/host/processes.h"
#include "tools/host/results_upload.h"
#include "tools/host/script_file.h"
#include "tools/host/streams.h"
#include "tools/run/run_core.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

// The module ended the process with exit(): the run is recorded all the same.
void on_exit() { run_ending::instance().end(ending::module_exit); }

}  // namespace

std::string prepare_process(const options& parsed, const closed_streams& closed) {
  if (!parsed.results.empty() && parsed.report.empty())
    return "--results takes the run's report: give --report FILE too";
  if (!parsed.results.empty() && !results_database_built())
    return "--results: this build has no results database client (a cross build)";
  // The shim reads MMI_TRACE at its first traced call, which comes later.
  if (parsed.trace) setenv("MMI_TRACE", "1", 1);
  if (!parsed.script_file.empty() && !parsed.requests.empty())
    return "give the requests either as arguments or in the script of -f, not both";
  if (std::string problem = request_naming_a_file(parsed.requests); !problem.empty())
    return problem;
  if (!parsed.requests.empty()) {
    // Requests given as arguments are a whole script with no measurement lines.
    if (std::string problem = limits_naming_no_measurement(parsed.limit_overrides, {});
        !problem.empty())
      return problem;
  }
  // --version writes no replies; a script of -f needs no standard input.
  closed_streams checked = closed;
  if (parsed.version) checked.output = false;
  std::string problem =
      standard_stream_problem(checked, !parsed.requests.empty() || !parsed.script_file.empty());
  if (!problem.empty()) return problem;
  // The shim has named every refused MMI_FAULT entry already; a run with
  // faults other than those asked for proves nothing.
  if (const char* fault = nullptr; mmi_shim_fault_error(&fault) != 0) return fault;
  // Whatever the module's commands leave behind stays ours to end.
  mark_our_processes();
  std::atexit(on_exit);
  return "";
}

void start_sanitizer_threads() {
  shim_host_scope ours;
  pthread_t thread;
  auto nothing = [](void*) -> void* { return nullptr; };
  if (pthread_create(&thread, nullptr, nothing, nullptr) == 0) pthread_join(thread, nullptr);
}

}  // namespace mmi
