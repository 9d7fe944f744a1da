// The footprint benchmark's view of its own process, as /proc sees it: the
// resident and virtual size, threads, open descriptors and heap in use; and
// the wait for the module's detached workers to end.
#pragma once

namespace footprint {

struct snapshot {
  long rss_kb = 0;
  long vm_kb = 0;
  long threads = 0;
  long fds = 0;
  long heap_bytes = -1;  // in use, by the C library's accounting; -1 unknown
};

snapshot take_snapshot();

// A sanitizer runtime may start a thread of its own the first time the
// process creates one; one thread of ours first gets that out of the way,
// and the threads then running count as the process's own.
void settle_runtime_threads();

// Waits for the module's detached workers to end; false when they outlive
// the limit.
bool wait_for_workers(double limit_ms);

}  // namespace footprint
