// mmi-bench-footprint: what the module costs a host process besides time.
//
// - load and register: mmi_wifi.so loaded through libmmi's loader, as the
//   factory host does, in fresh child processes; median of the loads.
// - stripped size of the library.
// - per dispatcher (entry for WCN, bcmtest, athtest), in a child process of
//   its own on a simulated phone: heap allocations during requests, and the
//   process's resident and virtual memory, heap in use, threads and open
//   descriptors after loading, after one warm-up cycle of requests and
//   after N more requests, once the workers have ended.
//
// Heap allocations are counted by this program's own malloc family and
// operator new (not under sanitizers, whose allocators must stay in place).
// Each counted allocation is placed by its caller: "module" when the
// allocating call is in the module's code itself (the goal is none), "via
// runtime" when the C or C++ runtime allocates for the module's code further
// up the stack (popen's stream and buffer, pthread_create), "host" when the
// nearest such caller is libmmi (its reply formatting) or there is none. An
// allocation counts for the request running at the time, workers included.
//
// Time scale: 10^3 requests with their pauses take minutes (the request end
// alone is 500 ms), so this program's usleep and sleep, which the module
// binds to, pause a twentieth of what they are asked. Resources do not
// depend on how long a pause is; what it changes is that workers that are
// not waited for overlap the next requests sooner, which is reported as
// replies saying "failed" if it shows.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "common/clock.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"
#include "common/record_escape.h"
#include "common/write_all.h"
#include "host/libmmi.h"
#include "sim/session.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MMI_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MMI_BENCH_SANITIZED 1
#endif
#endif

namespace {

constexpr long kTimeScale = 20;
constexpr int kMaxKinds = 32;  // distinct request texts of one phase

// ---------------------------------------------------------------------------
// Where the module's code lies, and the allocation counters.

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
std::atomic<bool> g_counting{false};
std::atomic<int> g_kind{0};

struct kind_counters {
  std::atomic<long> module{0};
  std::atomic<long> via_runtime{0};
  std::atomic<long> host{0};
  std::atomic<long> module_bytes{0};
  std::atomic<long> via_runtime_bytes{0};
};
kind_counters g_counts[kMaxKinds];

#ifndef MMI_BENCH_SANITIZED
thread_local bool t_in_hook = false;

void count_allocation(const void* caller, std::size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed) || t_in_hook) return;
  t_in_hook = true;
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
  std::size_t length = std::strlen(text), tail_length = std::strlen(tail);
  return length >= tail_length && std::strcmp(text + length - tail_length, tail) == 0;
}

// Finds the executable segments of the module and of the host library.
int note_code_ranges(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr) return 0;
  code_range* range = ends_with(info->dlpi_name, "/mmi_wifi.so") ? &g_module_code
                      : ends_with(info->dlpi_name, "/libmmi.so") ? &g_host_code
                                                                 : nullptr;
  for (int i = 0; range != nullptr && i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      range->lo.store(info->dlpi_addr + segment.p_vaddr);
      range->hi.store(info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
  }
  return 0;
}

using mmi::write_all;

}  // namespace

// ---------------------------------------------------------------------------
// The allocator family, counted, forwarding to the C library's own.

#ifndef MMI_BENCH_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  count_allocation(__builtin_return_address(0), size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  count_allocation(__builtin_return_address(0), count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* old, std::size_t size) {
  count_allocation(__builtin_return_address(0), size);
  return __libc_realloc(old, size);
}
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
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}  // extern "C"

namespace {
void* counted_new(const void* caller, std::size_t size) {
  count_allocation(caller, size);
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
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
#endif  // MMI_BENCH_SANITIZED

// ---------------------------------------------------------------------------
// The pauses the module makes, scaled down (see the top of this file).

extern "C" int usleep(useconds_t microseconds) {
  long scaled = static_cast<long>(microseconds) / kTimeScale;
  timespec pause{scaled / 1000000, (scaled % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return 0;
}

extern "C" unsigned sleep(unsigned seconds) {
  usleep(static_cast<useconds_t>(seconds) * 1000000u);
  return 0;
}

namespace {

// ---------------------------------------------------------------------------
// The process as /proc sees it.

struct snapshot {
  long rss_kb = 0;
  long vm_kb = 0;
  long threads = 0;
  long fds = 0;
  long heap_bytes = -1;  // in use, by the C library's accounting; -1 unknown
};

long status_field(const std::string& status, const char* name) {
  std::size_t at = status.find(std::string("\n") + name + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name) + 2);
}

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

// Threads of the process before the module started any: the main thread
// and whatever a sanitizer runtime keeps.
long g_baseline_threads = 1;

// A sanitizer runtime may start a thread of its own the first time the
// process creates one; one thread of ours first gets that out of the way.
void settle_runtime_threads() {
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
    pthread_join(thread, nullptr);
  g_baseline_threads = take_snapshot().threads;
}

// Waits for the module's detached workers to end.
bool wait_for_workers(double limit_ms) {
  double until = mmi::monotonic_ms() + limit_ms;
  while (take_snapshot().threads > g_baseline_threads) {
    if (mmi::monotonic_ms() > until) return false;
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Phases: one dispatcher each, on a phone of its own.

struct phase {
  const char* name;
  const char* dispatcher;  // mangled name; null: the entry
  const char* chip;
  std::vector<const char*> cycle;
};

// Each cycle brings the radio back to off, so that it can repeat.
// clang-format off
const phase kPhases[] = {
  {"wcn (entry)", nullptr, "wcn",
   {"on", "state", "connect 2.4G", "disconnect", "setband auto", "testmode on", "tx 11n 36 ht20",
    "tx 11b 1", "rx 36 on", "rx 36 report", "tx off", "nst on", "testmode off", "off"}},
  {"bcm (bcmtest)", "_Z7bcmtestv", "bcm",
   {"on", "nst on", "nst on", "state", "testmode on", "tx 11b 1", "tx 11n 7", "rx 7 on", "rx 7 report",
    "tx off", "testmode off", "off"}},
  {"ath (athtest)", "_Z7athtestv", "ath",
   {"testmode on", "tx 11b 1", "rx 1 on", "rx 1 report", "tx off", "nst on", "testmode off", "on",
    "tx 11g 7", "rx 7 on", "state", "off"}},
};
// clang-format on

std::atomic<long> g_failure_replies{0};

void count_reply(const char* text, std::size_t length, void*) {
  if (memmem(text, length, "failed", 6) != nullptr) g_failure_replies.fetch_add(1);
}

std::vector<std::string> words_of(const char* request) {
  std::vector<std::string> words;
  std::istringstream in(request);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string snapshot_line(const char* label, const snapshot& s) {
  char line[160];
  std::snprintf(line, sizeof line, "snapshot\t%s\t%ld\t%ld\t%ld\t%ld\t%ld", label, s.rss_kb,
                s.vm_kb, s.threads, s.fds, s.heap_bytes);
  return line;
}

// Runs in a child process; writes its findings as tab-separated lines.
void run_phase(const phase& p, const std::string& module_path, const std::string& tools,
               int requests, int out, const std::string& err_path) {
  // What the module and its commands print is not the report; standard
  // error is kept in a file that the parent reads for sanitizer reports.
  int null_fd = open("/dev/null", O_RDWR);
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    close(null_fd);
  }
  if (err_fd >= 0) {
    dup2(err_fd, 2);
    close(err_fd);
  }
  settle_runtime_threads();
  std::string report;
  std::string error;
  sim::phone_session phone;  // a temporary phone, only for this count: gone at return
  if (!phone.start("", tools, {std::string("chip=") + p.chip}, &error)) {
    report = "error\tcannot start the simulated phone: " + error + "\n";
    write_all(out, report);
    return;
  }
  snapshot unloaded = take_snapshot();
  mmi_module* module = libmmi::load_module(module_path.c_str(), &error);
  if (module == nullptr) {
    report = "error\t" + error + "\n";
    write_all(out, report);
    return;
  }
  dl_iterate_phdr(note_code_ranges, nullptr);
  using dispatcher = int (*)();
  dispatcher call = nullptr;
  if (p.dispatcher != nullptr) {
    void* library = dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    call =
        library != nullptr ? reinterpret_cast<dispatcher>(dlsym(library, p.dispatcher)) : nullptr;
  }
  libmmi::set_reply_sink(count_reply, nullptr);
  snapshot loaded = take_snapshot();

  // Set up every request record before counting: setting one is the host's
  // work and allocates.
  auto one_request = [&](int kind, bool counted) {
    libmmi::set_request(module, words_of(p.cycle[kind]));
    g_kind.store(kind);
    g_counting.store(counted);
    int verdict = call != nullptr ? call() : libmmi::call_entry(module);
    g_counting.store(false);
    return verdict;
  };
  {
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder before anything is counted
  }
  const int kinds = static_cast<int>(p.cycle.size());
  for (int kind = 0; kind < kinds; ++kind) one_request(kind, false);
  bool quiet_before = wait_for_workers(10000);
  long failures_warm = g_failure_replies.exchange(0);
  snapshot before = take_snapshot();

  std::vector<long> runs(kinds, 0);
  long failed_verdicts = 0;
  double started = mmi::monotonic_ms();
  snapshot half;
  for (int i = 0; i < requests; ++i) {
    if (i == requests / 2) {
      quiet_before = wait_for_workers(10000) && quiet_before;
      half = take_snapshot();
    }
    int kind = i % kinds;
    ++runs[kind];
    if (one_request(kind, true) != 0) ++failed_verdicts;
  }
  double elapsed = mmi::monotonic_ms() - started;
  bool quiet_after = wait_for_workers(10000);
  snapshot after = take_snapshot();

  std::ostringstream lines;
  lines << "phase\t" << p.name << "\t" << requests << "\t" << elapsed << "\t"
        << (quiet_before && quiet_after) << "\t" << failed_verdicts << "\t"
        << g_failure_replies.load() << "\t" << failures_warm << "\n";
  lines << snapshot_line("unloaded", unloaded) << "\n"
        << snapshot_line("loaded", loaded) << "\n"
        << snapshot_line("before", before) << "\n"
        << snapshot_line("half", half) << "\n"
        << snapshot_line("after", after) << "\n";
  for (int kind = 0; kind < kinds; ++kind) {
    const kind_counters& c = g_counts[kind];
    lines << "kind\t" << p.cycle[kind] << "\t" << runs[kind] << "\t" << c.module.load() << "\t"
          << c.via_runtime.load() << "\t" << c.host.load() << "\t" << c.module_bytes.load() << "\t"
          << c.via_runtime_bytes.load() << "\n";
  }
  report = lines.str();
  write_all(out, report);
}

// ---------------------------------------------------------------------------

struct child_pipe {
  pid_t pid = -1;
  int read_fd = -1;
};

// Read ends this process still holds: a later child must not inherit them,
// or its descriptor count would tell of its siblings.
std::vector<int> g_open_read_ends;

template <class Body>
child_pipe fork_with_pipe(Body body) {
  int fds[2];
  child_pipe child;
  if (pipe(fds) != 0) return child;
  std::fflush(stdout);  // or the child would print our buffered text again
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    for (int fd : g_open_read_ends) close(fd);
    body(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  child.read_fd = fds[0];
  g_open_read_ends.push_back(fds[0]);
  return child;
}

std::string collect(child_pipe child, int* exit_status = nullptr) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(child.read_fd, block, sizeof block)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  close(child.read_fd);
  g_open_read_ends.erase(
      std::remove(g_open_read_ends.begin(), g_open_read_ends.end(), child.read_fd),
      g_open_read_ends.end());
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

long file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

long stripped_size(const std::string& module_path, const std::string& strip) {
  std::string temp_error;  // why it could not be made
  std::string dir = mmi::make_temp_dir("mmi-strip", &temp_error);
  if (dir.empty()) return -1;
  std::string copy = dir + "/mmi_wifi.so";
  mmi_bench::write_file(copy, mmi::file_text(module_path));
  mmi_bench::child job;
  job.argv = {strip, "--strip-all", copy};
  long size = mmi_bench::run_child(job).exit_status == 0 ? file_size(copy) : -1;
  mmi::remove_tree(dir);
  return size;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "mmi-bench-footprint: %s\n"
               "usage: mmi-bench-footprint --module MMI_WIFI_SO --tools SIM_BIN_DIR --strip STRIP\n"
               "                           [--requests N] [--loads N] [--quick]\n",
               why.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_path, tools, strip;
  int requests = 1000;
  int loads = 15;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--module")
      module_path = value();
    else if (arg == "--tools")
      tools = value();
    else if (arg == "--strip")
      strip = value();
    else if (arg == "--requests")
      requests = std::atoi(value().c_str());
    else if (arg == "--loads")
      loads = std::atoi(value().c_str());
    else if (arg == "--quick")
      requests = 30, loads = 3;
    else
      usage("unknown argument " + arg);
  }
  if (module_path.empty() || tools.empty() || strip.empty())
    usage("--module, --tools and --strip are needed");
  if (requests < 1 || loads < 1) usage("--requests and --loads must be at least 1");
  char resolved[PATH_MAX];
  if (realpath(module_path.c_str(), resolved) == nullptr) usage("no module at " + module_path);
  module_path = resolved;

  std::printf("Footprint of mmi_wifi.so in a host process\n%s\n\n",
              mmi_bench::machine_summary().c_str());

  // Load and register, each in a fresh process that has loaded nothing of
  // the module yet; libmmi is already there, as in the factory host.
  std::vector<double> load_ms;
  for (int i = 0; i < loads; ++i) {
    int status = -1;
    std::string text =
        collect(fork_with_pipe([&](int out) {
                  std::string error;
                  double start = mmi::monotonic_ms();
                  mmi_module* module = libmmi::load_module(module_path.c_str(), &error);
                  double took = mmi::monotonic_ms() - start;
                  std::string line =
                      module != nullptr && std::strcmp(libmmi::module_name(module), "WIFI") == 0
                          ? std::to_string(took)
                          : "error " + error;
                  write_all(out, line);
                }),
                &status);
    if (status != 0 || text.compare(0, 5, "error") == 0 || text.empty()) {
      std::printf("load: status %d, %s\n", status,
                  text.empty() ? "no answer from the child" : text.c_str());
      return 1;
    }
    load_ms.push_back(std::atof(text.c_str()));
  }
  auto range = std::minmax_element(load_ms.begin(), load_ms.end());
  std::printf(
      "load and register (dlopen until \"WIFI\" is registered): median %.3f ms, %.3f-%.3f over %d "
      "loads\n",
      median(load_ms), *range.first, *range.second, loads);
  std::printf("library size: %ld bytes as built, %ld stripped (strip --strip-all)\n\n",
              file_size(module_path), stripped_size(module_path, strip));

#ifdef MMI_BENCH_SANITIZED
  std::printf(
      "heap allocations: not counted in a sanitizer build (its allocator stays in place)\n");
#endif
  std::printf("pauses scaled 1/%ld; %d counted requests per dispatcher after one warm-up cycle\n\n",
              kTimeScale, requests);

  // The phases run side by side, each a process of its own.
  std::string temp_error;  // why it could not be made
  std::string scratch = mmi::make_temp_dir("mmi-footprint", &temp_error);
  std::vector<child_pipe> children;
  std::vector<std::string> err_paths;
  for (const phase& p : kPhases) {
    err_paths.push_back(scratch + "/phase" + std::to_string(children.size()) + ".err");
    const std::string& err_path = err_paths.back();
    children.push_back(fork_with_pipe(
        [&](int out) { run_phase(p, module_path, tools, requests, out, err_path); }));
  }
  bool all_good = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = -1;
    std::string text = collect(children[i], &status);
    std::string err = mmi::file_text(err_paths[i]);
    if (status != 0 || err.find("Sanitizer") != std::string::npos ||
        err.find("runtime error:") != std::string::npos) {
      std::size_t at = err.find("==");
      std::printf("%s: the phase process ended with status %d; its standard error:\n%s\n",
                  kPhases[i].name, status,
                  err.substr(at == std::string::npos ? 0 : at, 4000).c_str());
      all_good = false;
      continue;
    }
    std::map<std::string, std::vector<std::string>> snaps;
    std::vector<std::vector<std::string>> kinds;
    std::vector<std::string> head;
    for (const std::string& line : mmi::split(text, '\n')) {
      std::vector<std::string> f = mmi::split(line, '\t');
      if (f.empty()) continue;
      if (f[0] == "error") {
        std::printf("%s: %s\n", kPhases[i].name, line.c_str() + 6);
        all_good = false;
      } else if (f[0] == "phase") {
        head = f;
      } else if (f[0] == "snapshot" && f.size() == 7) {
        snaps[f[1]] = f;
      } else if (f[0] == "kind" && f.size() == 8) {
        kinds.push_back(f);
      }
    }
    if (head.size() != 8 || snaps.size() != 5) {
      if (all_good) std::printf("%s: the phase gave no report\n", kPhases[i].name);
      all_good = false;
      continue;
    }
    std::printf(
        "%s: %s requests in %.1f s (scaled), workers ended: %s, failed verdicts %s, replies saying "
        "\"failed\" %s (warm-up cycle: %s)\n",
        kPhases[i].name, head[2].c_str(), std::atof(head[3].c_str()) / 1000,
        head[4] == "1" ? "yes" : "NO", head[5].c_str(), head[6].c_str(), head[7].c_str());
    std::printf("  %-9s %10s %10s %8s %6s %12s\n", "", "RSS kB", "VM kB", "threads", "fds",
                "heap bytes");
    for (const char* label : {"unloaded", "loaded", "before", "half", "after"}) {
      const std::vector<std::string>& s = snaps[label];
      std::printf("  %-9s %10s %10s %8s %6s %12s\n", label, s[2].c_str(), s[3].c_str(),
                  s[4].c_str(), s[5].c_str(), s[6] == "-1" ? "-" : s[6].c_str());
    }
    // A one-off step after the warm-up shows in both lines; growth per
    // request would show in the second half too.
    auto growth = [&](const char* from, const char* to, const std::string& what) {
      const std::vector<std::string>& b = snaps[from];
      const std::vector<std::string>& a = snaps[to];
      std::printf("  growth %-28s RSS %+ld kB, VM %+ld kB, threads %+ld, fds %+ld", what.c_str(),
                  std::atol(a[2].c_str()) - std::atol(b[2].c_str()),
                  std::atol(a[3].c_str()) - std::atol(b[3].c_str()),
                  std::atol(a[4].c_str()) - std::atol(b[4].c_str()),
                  std::atol(a[5].c_str()) - std::atol(b[5].c_str()));
      if (a[6] != "-1")
        std::printf(", heap %+ld bytes", std::atol(a[6].c_str()) - std::atol(b[6].c_str()));
      std::printf("\n");
    };
    long total = std::atol(head[2].c_str());
    growth("before", "after", "over all " + head[2] + " requests:");
    growth("half", "after", "over the last " + std::to_string(total - total / 2) + ":");
#ifndef MMI_BENCH_SANITIZED
    std::printf("  heap allocations per request:  %-16s %6s %8s %12s %6s\n", "request", "module",
                "via rt", "via rt bytes", "host");
    for (const std::vector<std::string>& k : kinds) {
      double runs = std::max(1.0, std::atof(k[2].c_str()));
      std::printf("  %31s%-16s %6.2f %8.2f %12.0f %6.2f\n", "", k[1].c_str(),
                  std::atof(k[3].c_str()) / runs, std::atof(k[4].c_str()) / runs,
                  std::atof(k[7].c_str()) / runs, std::atof(k[5].c_str()) / runs);
    }
#endif
    std::printf("\n");
  }
  mmi::remove_tree(scratch);
  return all_good ? 0 : 1;
}
