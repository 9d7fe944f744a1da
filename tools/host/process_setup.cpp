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

// A sanitizer runtime may start a thread of its own through the shim the
// first time the process creates one (ThreadSanitizer's background thread,
// in some versions); starting one thread of ours first keeps that out of
// the trace and of MMI_FAULT's counting.
void start_sanitizer_threads() {
  shim_host_scope ours;
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    pthread_join(thread, nullptr);
  }
}

}  // namespace

std::string prepare_process(const options& parsed, const closed_streams& closed) {
  // The shim reads MMI_TRACE at its first traced call, which comes later.
  if (parsed.trace) setenv("MMI_TRACE", "1", 1);
  // --version writes no replies.
  closed_streams checked = closed;
  if (parsed.version) checked.output = false;
  std::string problem = standard_stream_problem(checked, !parsed.requests.empty());
  if (!problem.empty()) return problem;
  // The shim has named every refused MMI_FAULT entry already; a run with
  // faults other than those asked for proves nothing.
  if (const char* fault = nullptr; mmi_shim_fault_error(&fault) != 0) return fault;
  // Whatever the module's commands leave behind stays ours to end.
  mark_our_processes();
  std::atexit(on_exit);
  start_sanitizer_threads();
  return "";
}

}  // namespace mmi
