// The footprint benchmark's allocation count: where the module's code and
// the host library's lie, and counters per request kind that this
// program's own malloc family and operator new (footprint_counting.cpp)
// fill while counting is on. Not under sanitizers, whose allocators must
// stay in place.
#pragma once

#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MMI_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MMI_BENCH_SANITIZED 1
#endif
#endif

namespace footprint {

constexpr int kMaxKinds = 32;  // distinct request texts of one phase

struct kind_counters {
  std::atomic<long> module{0};
  std::atomic<long> via_runtime{0};
  std::atomic<long> host{0};
  std::atomic<long> module_bytes{0};
  std::atomic<long> via_runtime_bytes{0};
};
extern kind_counters g_counts[kMaxKinds];
extern std::atomic<bool> g_counting;  // allocations count only while set
extern std::atomic<int> g_kind;       // the request kind they count for

// For dl_iterate_phdr: notes the executable segments of the module and of
// the host library.
int note_code_ranges(dl_phdr_info* info, std::size_t, void*);

}  // namespace footprint
