// libmmi_shim.so: sits between the module and the C library in mmi-host and
// sees every system(), popen() and pthread_create() the module makes.
//
// mmi-host links it ahead of the C library, so a module dlopen()ed later
// binds these three names here; each call is recorded and then handed on to
// the next definition (dlsym RTLD_NEXT), normally the C library's. Under a
// sanitizer the runtime's own interceptors come first and call "the next"
// definition, which is then this one, so both keep working. No LD_PRELOAD
// (the sanitizer runtimes must come first) and no definitions in the
// executable (they would shadow those interceptors).
//
// Environment, read once when the shim loads unless said otherwise:
//   MMI_TRACE=1          one line per call on standard error, for people:
//                          trace    812.4 ms  request  system          "iwpriv wlan0 ftm 1"
//                        milliseconds since the shim loaded, "request" on the
//                        thread that loaded it (the host's main thread, which
//                        calls the module's entry) or "worker", the call, and
//                        the text quoted with " and \ escaped, so blanks at
//                        either end show. Read at the first call, not at load,
//                        so that mmi-host --trace can still set it in main().
//   MMI_TRACE_FILE=PATH  one record per call appended to PATH, for tests:
//                          <CLOCK_MONOTONIC ms>\t<request|worker>\t<call>\t<text>\n
//                        the text with \\ \t \n \r escaped, pthread_create
//                        with an empty text. Each record is one write() to a
//                        descriptor opened with O_APPEND, so threads cannot
//                        interleave. Recorded when the call starts.
//   MMI_FAULT=LIST       comma-separated NAME=N: the Nth call (from 1) of
//                        NAME fails without being forwarded.
//                          system=N          returns -1
//                          popen=N           returns NULL with errno EMFILE
//                          pthread_create=N  returns EAGAIN, starts nothing
//                        A failed call is still recorded.
// Nothing else about a call changes: the command line is forwarded as is and
// its result handed back untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/record_escape.h"
#include "tools/shim.h"
#include "tools/write_all.h"

namespace {

using system_fn = int (*)(const char*);
using popen_fn = FILE* (*)(const char*, const char*);
using pthread_create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

enum call_kind { kSystem, kPopen, kPthreadCreate, kCallKinds };
constexpr const char* kCallNames[kCallKinds] = {"system", "popen", "pthread_create"};

// A sanitizer runtime resolves its "next" definitions before our
// initialiser has run, so each forward looks its target up on first use.
template <class Function>
Function next_definition(std::atomic<Function>& cache, const char* name) {
  Function found = cache.load(std::memory_order_acquire);
  if (found == nullptr) {
    found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    cache.store(found, std::memory_order_release);
  }
  return found;
}

std::atomic<system_fn> g_next_system{nullptr};
std::atomic<popen_fn> g_next_popen{nullptr};
std::atomic<pthread_create_fn> g_next_pthread_create{nullptr};

// Set by the initialiser, before any thread of the host exists.
double g_start_ms = 0;
pthread_t g_request_thread;
bool g_request_thread_known = false;
int g_trace_fd = -1;
int g_fault_at[kCallKinds] = {0, 0, 0};  // 0: never

std::atomic<int> g_calls[kCallKinds];
thread_local int t_host_scope = 0;

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

using mmi_io::write_all;

void parse_faults(const char* list) {
  std::string all(list);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    char* rest = nullptr;
    long nth = equals == std::string::npos ? 0 : std::strtol(entry.c_str() + equals + 1, &rest, 10);
    bool known = false;
    for (int kind = 0; kind < kCallKinds; ++kind) {
      if (name == kCallNames[kind] && nth > 0 && rest != nullptr && *rest == '\0') {
        g_fault_at[kind] = static_cast<int>(nth);
        known = true;
      }
    }
    if (!known) write_all(2, "mmi shim: MMI_FAULT entry \"" + entry + "\" ignored\n");
  }
}

__attribute__((constructor)) void shim_load() {
  g_start_ms = monotonic_ms();
  g_request_thread = pthread_self();
  g_request_thread_known = true;
  if (const char* path = std::getenv("MMI_TRACE_FILE"); path != nullptr && *path != '\0') {
    g_trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_trace_fd < 0) write_all(2, std::string("mmi shim: cannot open MMI_TRACE_FILE ") + path + "\n");
  }
  if (const char* faults = std::getenv("MMI_FAULT"); faults != nullptr) parse_faults(faults);
}

bool human_trace_on() {
  static const bool on = [] {
    const char* value = std::getenv("MMI_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

// For a reader: quotes around the text, so blanks at either end show, and
// control characters spelled out, so one call stays one line.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += *c;
        }
    }
  }
  return out + "\"";
}

void record(call_kind kind, const char* text, bool failing) {
  double now = monotonic_ms();
  bool on_request_thread = !g_request_thread_known || pthread_equal(pthread_self(), g_request_thread);
  const char* thread = on_request_thread ? "request" : "worker";
  if (human_trace_on()) {
    char head[96];
    std::snprintf(head, sizeof head, "trace %9.1f ms  %-7s  %-14s", now - g_start_ms, thread,
                  kCallNames[kind]);
    std::string line = head;
    if (kind != kPthreadCreate) line += "  " + quoted(text);
    if (failing) line += "  (failed on purpose: MMI_FAULT)";
    write_all(2, line + "\n");
  }
  if (g_trace_fd >= 0) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%.3f", now);
    write_all(g_trace_fd, std::string(stamp) + "\t" + thread + "\t" + kCallNames[kind] + "\t" +
                                mmi_record::escape_field(text, std::strlen(text)) + "\n");
  }
}

// Records the call and tells whether MMI_FAULT makes it fail. The caller's
// errno survives, so the module sees only what the real call did.
bool intercept(call_kind kind, const char* text) {
  if (t_host_scope > 0) return false;
  int saved_errno = errno;
  int nth = g_calls[kind].fetch_add(1) + 1;
  bool failing = g_fault_at[kind] == nth;
  record(kind, text != nullptr ? text : "", failing);
  errno = saved_errno;
  return failing;
}

}  // namespace

extern "C" {

void mmi_shim_host_scope_enter() { ++t_host_scope; }
void mmi_shim_host_scope_leave() { --t_host_scope; }

int system(const char* command) {
  if (intercept(kSystem, command)) return -1;
  return next_definition(g_next_system, "system")(command);
}

FILE* popen(const char* command, const char* mode) {
  if (intercept(kPopen, command)) {
    errno = EMFILE;
    return nullptr;
  }
  return next_definition(g_next_popen, "popen")(command, mode);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
  if (intercept(kPthreadCreate, nullptr)) return EAGAIN;
  return next_definition(g_next_pthread_create, "pthread_create")(thread, attributes, start,
                                                                  argument);
}

}  // extern "C"
