/*
 * Holds one descriptor number, 2 until replaced; relaxed order suffices for a lone value.
 */
#include "common/host_stderr.h"

#include <atomic>

namespace mmi {

namespace {
std::atomic<int> g_host_stderr{2};
}  // namespace

int host_stderr() { return g_host_stderr.load(std::memory_order_relaxed); }

void set_host_stderr(int fd) { g_host_stderr.store(fd, std::memory_order_relaxed); }

}  // namespace mmi
