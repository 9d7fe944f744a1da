/*
 * Counts heap allocations by standing in for malloc, its relatives and operator new, and sorts
 * them by whose code asked. The allocating hooks hand their caller's address to count_allocation,
 * then take the block from the C library's __libc_ functions, which keeps a block from being
 * counted twice. Counts go to the g_counts entry that g_kind selects, and only while g_counting is
 * set. The code ranges have to be noted after the libraries are loaded and before counting starts;
 * until then both are empty and everything would count as host.
 */
#include "bench/footprint_counting.h"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace footprint {

std::atomic<bool> g_counting{false};
std::atomic<int> g_kind{0};
kind_counters g_counts[kMaxKinds];

namespace {

// A half-open range, lo included and hi not; with both at zero it holds no address.
struct code_range {
  std::atomic<std::uintptr_t> lo{0};
  std::atomic<std::uintptr_t> hi{0};
  bool holds(const void* address) const {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= lo.load(std::memory_order_relaxed) && at < hi.load(std::memory_order_relaxed);
  }
};
code_range g_module_code;  // mmi_wifi.so
code_range g_host_code;    // libmmi.so

#ifndef MMI_BENCH_SANITIZED
// Set while this thread is inside count_allocation. backtrace may allocate, which would otherwise
// be counted and recurse without end. It is per thread so that one thread's counting does not hide
// another's allocations.
thread_local bool t_in_hook = false;

void count_allocation(const void* caller, std::size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed) || t_in_hook) return;
  t_in_hook = true;
  // The kind is read at the moment of allocation, so a worker left over from an earlier request
  // adds to the current one. It indexes the array unchecked and must stay below kMaxKinds.
  kind_counters& counts = g_counts[g_kind.load(std::memory_order_relaxed)];
  if (g_module_code.holds(caller)) {
    counts.module.fetch_add(1);
    counts.module_bytes.fetch_add(static_cast<long>(bytes));
  } else {
    // The nearest caller that is the module's or the host library's code
    // decides; this program's frames (the hooks) and the C and C++
    // runtimes' are passed over.
    void* frames[32];
    int depth = backtrace(frames, 32);
    bool module_above = false;
    // Frames run from the innermost outwards. When the module calls popen, the walk passes the
    // hook and the C library and meets the module: via runtime. When libmmi allocates while
    // formatting a reply for the module, libmmi is met first: host. An allocation whose first 32
    // frames show neither also counts as host.
    for (int i = 0; i < depth; ++i) {
      if (g_host_code.holds(frames[i])) break;
      if (g_module_code.holds(frames[i])) {
        module_above = true;
        break;
      }
    }
    if (module_above) {
      counts.via_runtime.fetch_add(1);
      counts.via_runtime_bytes.fetch_add(static_cast<long>(bytes));
    } else {
      counts.host.fetch_add(1);
    }
  }
  t_in_hook = false;
}
#endif

bool ends_with(const char* text, const char* tail) {
  std::size_t length = std::strlen(text);
  std::size_t tail_length = std::strlen(tail);
  return length >= tail_length && std::strcmp(text + length - tail_length, tail) == 0;
}

}  // namespace

int note_code_ranges(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr) return 0;
  // The slash in the tail makes the whole file name match, not just its ending.
  code_range* range = ends_with(info->dlpi_name, "/mmi_wifi.so") ? &g_module_code
                      : ends_with(info->dlpi_name, "/libmmi.so") ? &g_host_code
                                                                 : nullptr;
  for (int i = 0; range != nullptr && i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      // Segment addresses are relative to where the library was loaded: at base 0x70000000, a
      // segment at 0x1000 of 0x500 bytes gives 0x70001000 up to 0x70001500.
      range->lo.store(info->dlpi_addr + segment.p_vaddr);
      range->hi.store(info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
  }
  // Anything but 0 would stop dl_iterate_phdr before it had visited every library.
  return 0;
}

}  // namespace footprint

// ---------------------------------------------------------------------------
// The allocator family, counted, forwarding to the C library's own.

#ifndef MMI_BENCH_SANITIZED
using footprint::count_allocation;

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own names.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
// NOLINTEND(bugprone-reserved-identifier)

void* malloc(std::size_t size) {
  // The return address is read in the hook itself; read inside a helper, it could name the hook
  // instead of the hook's caller.
  count_allocation(__builtin_return_address(0), size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  count_allocation(__builtin_return_address(0), count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* old, std::size_t size) {
  // Counts as one allocation of the whole new size: growing a block from 100 to 300 bytes adds
  // 300, not 200.
  count_allocation(__builtin_return_address(0), size);
  return __libc_realloc(old, size);
}
// Frees are not counted, so the counters tell what was allocated, not what is still held.
void free(void* block) { __libc_free(block); }
void* memalign(std::size_t alignment, std::size_t size) {
  count_allocation(__builtin_return_address(0), size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation(__builtin_return_address(0), size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  count_allocation(__builtin_return_address(0), size);
  void* block = __libc_memalign(alignment, size);
  // Failure is told by the return value, and *out is then left as it was.
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}  // extern "C"

namespace {
void* counted_new(const void* caller, std::size_t size) {
  count_allocation(caller, size);
  // malloc(0) may return null, which would pass for exhaustion here, while operator new owes its
  // caller a real pointer. The count still records 0 bytes.
  void* block = __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* counted_new_aligned(const void* caller, std::size_t size, std::align_val_t alignment) {
  count_allocation(caller, size);
  void* block = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(__builtin_return_address(0), size); }
void* operator new[](std::size_t size) { return counted_new(__builtin_return_address(0), size); }
// The nothrow forms hand a null from the C library straight to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count_allocation(__builtin_return_address(0), size);
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  count_allocation(__builtin_return_address(0), size);
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_new_aligned(__builtin_return_address(0), size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_new_aligned(__builtin_return_address(0), size, alignment);
}
// One __libc_free serves every form of delete, since all the blocks, aligned ones included, come
// from the __libc_ family.
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
#endif  // MMI_BENCH_SANITIZED
