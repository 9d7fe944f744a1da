#include "tools/host/process_setup.h"

#include <pthread.h>

#include <cstdlib>

#include "tools/host/ending.h"
#include "tools/host/processes.h"
#include "tools/host/streams.h"
#include "tools/shim/shim.h"

namespace mmi {

namespace {

// The module ended the process with exit(): the run is recorded all the same.
void on_exit() { run_ending::instance().end(ending::module_exit); }

}  // namespace

std::string prepare_process(const options& parsed, bool input_closed) {
  // The shim reads MMI_TRACE at its first traced call, which comes later.
  if (parsed.trace) setenv("MMI_TRACE", "1", 1);
  if (parsed.requests.empty()) {
    if (std::string problem = request_input_problem(input_closed); !problem.empty()) return problem;
  }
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
