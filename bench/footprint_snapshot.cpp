/*
 * Reads the process's own figures from /proc and the allocator. The thread count found after one
 * short-lived thread is joined becomes the shared baseline, and the wait polls until the count
 * falls back to it. Settle before workers start, or they count as baseline.
 */
#include "bench/footprint_snapshot.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/footprint_counting.h"
#include "common/clock.h"
#include "common/whole_file.h"

namespace footprint {

namespace {

// The newline before the name ties the match to a line's start; take_snapshot() prepends one so
// the first line can match too. For VmRSS the number is sought 5 + 2 characters on, and strtol
// skips the blanks and stops at the unit.
long status_field(const std::string& status, const char* name) {
  std::size_t at = status.find(std::string("\n") + name + ":");
  return at == std::string::npos
             ? 0
             : std::strtol(status.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

// Threads of the process before the module started any: the main thread
// and whatever a sanitizer runtime keeps.
long g_baseline_threads = 1;

}  // namespace

snapshot take_snapshot() {
  snapshot now;
  std::string status = "\n" + mmi::file_text("/proc/self/status");
  now.rss_kb = status_field(status, "VmRSS");
  now.vm_kb = status_field(status, "VmSize");
  now.threads = status_field(status, "Threads");
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++now.fds;
    closedir(dir);
    --now.fds;  // the directory's own descriptor
  }
#ifndef MMI_BENCH_SANITIZED
  now.heap_bytes = static_cast<long>(mallinfo2().uordblks);
#endif
  return now;
}

void settle_runtime_threads() {
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
    pthread_join(thread, nullptr);
  g_baseline_threads = take_snapshot().threads;
}

bool wait_for_workers(double limit_ms) {
  double until = mmi::monotonic_ms() + limit_ms;
  // Counts before looking at the clock, so even a zero limit succeeds when the workers have
  // already ended.
  while (take_snapshot().threads > g_baseline_threads) {
    if (mmi::monotonic_ms() > until) return false;
    timespec pause{0, 5L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace footprint
