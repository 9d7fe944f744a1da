#include "tools/shim/shim_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/record_escape.h"
#include "common/wait_status.h"
#include "common/write_all.h"
#include "tools/shim/sim_clock.h"

namespace shim {

std::mutex g_record_lock;

namespace {

// Set by the initialiser, before any thread of the host exists.
double g_start_ms = 0;
int g_trace_fd = -1;

using mmi::write_all;

// The human trace counts from here: the shim's load, or the simulated
// clock's start.
double trace_origin_ms() {
  return shim_clock::simulated() ? static_cast<double>(shim_clock::epoch_ns()) / 1e6 : g_start_ms;
}

bool human_trace_on() {
  static const bool on = [] {
    const char* value = std::getenv("MMI_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

}  // namespace

void trace_load() {
  g_start_ms = monotonic_ms();
  if (const char* path = std::getenv("MMI_TRACE_FILE"); path != nullptr && *path != '\0') {
    g_trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // This runs before the host's main(): with a standard stream closed the
    // file would take its number and the host would later write over it.
    if (g_trace_fd >= 0 && g_trace_fd <= 2) {
      int above = fcntl(g_trace_fd, F_DUPFD_CLOEXEC, 3);
      close(g_trace_fd);
      g_trace_fd = above;
    }
    if (g_trace_fd < 0)
      write_all(2, std::string("mmi shim: cannot open MMI_TRACE_FILE ") + path + "\n");
  }
}

double monotonic_ms() { return static_cast<double>(shim_clock::now_ns()) / 1e6; }

std::string quoted(const char* text) {
  return "\"" + mmi::spelled_out(text, std::strlen(text), '"') + "\"";
}

std::string outcome(int status) {
  mmi::command_status decoded = mmi::decode_status(status);
  if (decoded.call_failed) return "failed to run";
  if (decoded.exit_code) return "exit " + std::to_string(*decoded.exit_code);
  if (decoded.signal) return "killed by signal " + std::to_string(*decoded.signal);
  return "status " + std::to_string(status);
}

void write_record(const trace_record& r) {
  const char* where = r.thread == 0 ? "request" : "worker";
  if (!r.human.empty() && human_trace_on()) {
    char head[48];
    std::snprintf(head, sizeof head, "trace %9.1f ms  %-7s  ", r.ms - trace_origin_ms(), where);
    write_all(2, head + r.human + "\n");
  }
  if (g_trace_fd >= 0) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "\t%ld\t%d\t%s\t%d\n", r.id, r.thread, r.status,
                  r.failing ? 1 : 0);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%.3f", r.ms);
    write_all(g_trace_fd, std::string(stamp) + "\t" + where + "\t" + r.name + "\t" +
                              mmi::escape_field(r.text, std::strlen(r.text)) + numbers);
  }
}

}  // namespace shim
