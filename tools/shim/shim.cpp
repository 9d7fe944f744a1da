// libmmi_shim.so: sits between the module and the C library in mmi-host and
// sees every system(), popen(), pclose() and pthread_create() the module
// makes, and its sleep(), usleep() and nanosleep(), which on the simulated
// clock (sim_clock.h, mmi_shim_clock_start) are spent on that clock; on the
// machine's clock they are handed on untouched.
//
// mmi-host links it ahead of the C library, so a module dlopen()ed later
// binds these names here; each call is recorded and then handed on to the
// next definition (dlsym RTLD_NEXT), normally the C library's. Under a
// sanitizer the runtime's own interceptors come first and call "the next"
// definition, which is then this one, so both keep working. No LD_PRELOAD
// (the sanitizer runtimes must come first) and no definitions in the
// executable (they would shadow those interceptors).
//
// What is recorded (the events of tools/shim/shim.h, each also handed to the
// observer that the host set):
//   - a command start (system, popen) and its end: system() returning, or
//     pclose() of the stream popen() gave; every command has an id, from 1,
//     in start order;
//   - a thread the module creates, numbered from 1 in creation order, when
//     pthread_create() is called (on the creating thread), and its end when
//     its start routine returns (on the thread itself). Thread 0 is the
//     thread that loaded the shim: the host's request thread.
// Calls inside an mmi::shim_host_scope are forwarded untouched.
//
// The trace records (shim_trace.h), the fault injection (shim_fault.h)
// and the shim's own spawn of the shell (shell_spawn.h) have files of their
// own; docs/run-records.md, "The shim's trace records", gives the
// environment that sets them and the form of what they write.
//
// Nothing else about a call changes: the command line is forwarded as is and
// its result handed back untouched, errno included. One difference from the
// C library's system(): the shim runs the shell itself and leaves SIGINT and
// SIGQUIT as the host set them while the command runs (shell_spawn.h),
// so that the host hears them when they are sent to it alone.
#include "tools/shim/shim.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/shim/shell_spawn.h"
#include "tools/shim/shim_fault.h"
#include "tools/shim/shim_trace.h"
#include "tools/shim/sim_clock.h"

namespace {

using namespace shim;  // NOLINT(google-build-using-namespace): the shim's own rooms

using system_fn = int (*)(const char*);
using popen_fn = FILE* (*)(const char*, const char*);
using pclose_fn = int (*)(FILE*);
using pthread_create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using sleep_fn = unsigned int (*)(unsigned int);
using usleep_fn = int (*)(useconds_t);
using nanosleep_fn = int (*)(const timespec*, timespec*);
using clock_nanosleep_fn = int (*)(clockid_t, int, const timespec*, timespec*);

constexpr int kOtherThread = -1;  // neither the request thread nor one the module made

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
std::atomic<pclose_fn> g_next_pclose{nullptr};
std::atomic<pthread_create_fn> g_next_pthread_create{nullptr};
std::atomic<sleep_fn> g_next_sleep{nullptr};
std::atomic<usleep_fn> g_next_usleep{nullptr};
std::atomic<nanosleep_fn> g_next_nanosleep{nullptr};
std::atomic<clock_nanosleep_fn> g_next_clock_nanosleep{nullptr};

// Set by the initialiser, before any thread of the host exists.
std::atomic<bool> g_loaded{false};

long g_last_command_id = 0;  // under g_record_lock

thread_local int t_host_scope = 0;
// Set by the thread trampoline before anything else runs on the new thread,
// when a sanitizer runtime may not have set the thread up yet: initial-exec,
// so reaching it is a plain memory access, no call into the TLS resolver.
// The shim is always loaded with the program, never dlopen()ed, so static
// TLS holds it.
__attribute__((tls_model("initial-exec"))) thread_local int t_thread = kOtherThread;

int current_thread() {
  int number = t_thread;
  // A sanitizer runtime's calls before our initialiser ran are on the
  // thread that loads everything.
  if (number == kOtherThread && !g_loaded.load(std::memory_order_acquire)) return 0;
  return number;
}

__attribute__((constructor)) void shim_load() {
  trace_load();
  t_thread = 0;
  if (const char* faults = std::getenv("MMI_FAULT"); faults != nullptr) read_faults(faults);
  g_loaded.store(true, std::memory_order_release);
}

// --- The observer ------------------------------------------------------------

// The observer and its context, swapped as one. A binding that was replaced
// may still be in use on another thread, so it is kept, not freed.
struct binding {
  mmi_shim_observer observer;
  void* context;
};
std::atomic<const binding*> g_binding{nullptr};

std::vector<const binding*>& retired_bindings() {
  static auto* kept = new std::vector<const binding*>;
  return *kept;
}

// The observer's own calls (a write, a lock, a thread of its own) are the
// host's, not the module's: they run in a host scope.
void notify_observer(const mmi_shim_event& event) {
  const binding* current = g_binding.load(std::memory_order_acquire);
  if (current == nullptr) return;
  ++t_host_scope;
  current->observer(&event, current->context);
  --t_host_scope;
}

// --- Commands --------------------------------------------------------------

struct command {
  long id = 0;
  mmi_shim_call call = MMI_SHIM_SYSTEM;
  std::string text;
  double start_ms = 0;
  bool failing = false;
};

// Records a command's start; false inside a host scope, where nothing is
// recorded. Tells in command->failing whether MMI_FAULT makes it fail.
bool start_command(call_kind kind, const char* text, command* started) {
  if (t_host_scope > 0) return false;
  int saved_errno = errno;
  shim_clock::hold_turn();
  started->call = kind == kSystem ? MMI_SHIM_SYSTEM : MMI_SHIM_POPEN;
  started->text = text != nullptr ? text : "";
  started->failing = fails(kind, count_call(kind));
  int thread = current_thread();
  {
    std::lock_guard<std::mutex> hold(g_record_lock);
    started->id = ++g_last_command_id;
    started->start_ms = monotonic_ms();
    char head[24];
    std::snprintf(head, sizeof head, "%-14s  ", kCallNames[kind]);
    std::string human = head + quoted(started->text.c_str());
    if (started->failing) human += "  (failed on purpose: MMI_FAULT)";
    write_record({started->start_ms, kCallNames[kind], started->text.c_str(), started->id, thread,
                  "", started->failing, human});
  }
  shim_clock::command_starts(started->id);
  notify_observer({MMI_SHIM_COMMAND_START, started->id, thread, started->call,
                   started->text.c_str(), started->start_ms, 0, started->failing ? 1 : 0});
  errno = saved_errno;
  return true;
}

void end_command(const command& started, int status) {
  int saved_errno = errno;
  // Its end is when the thread goes on: on the simulated clock, its turn again.
  shim_clock::command_ends(started.id);
  int thread = current_thread();
  double now = 0;
  {
    std::lock_guard<std::mutex> hold(g_record_lock);
    now = monotonic_ms();
    std::string human;
    if (!started.failing) {
      char tail[64];
      std::snprintf(tail, sizeof tail, " after %.1f ms", now - started.start_ms);
      const char* name = started.call == MMI_SHIM_SYSTEM ? "system end" : "popen end";
      char head[24];
      std::snprintf(head, sizeof head, "%-14s  ", name);
      human = head + quoted(started.text.c_str()) + "  " + outcome(status) + tail;
    }
    write_record({now, "end", "", started.id, thread, std::to_string(status).c_str(),
                  started.failing, human});
  }
  notify_observer({MMI_SHIM_COMMAND_END, started.id, thread, started.call, "", now, status,
                   started.failing ? 1 : 0});
  errno = saved_errno;
}

// The commands popen() started, by stream, until pclose() ends them; the
// shell's pid when the shim started it, 0 when the C library did.
struct open_stream {
  command started;
  pid_t shell = 0;
};
std::mutex g_streams_lock;
std::unordered_map<FILE*, open_stream>& open_streams() {
  static auto* streams =
      new std::unordered_map<FILE*, open_stream>;  // outlives exit, for late workers
  return *streams;
}

// A sleep of a thread that takes part in the simulated clock, outside a
// host scope, is spent on that clock.
bool on_simulated_clock() { return t_host_scope == 0 && shim_clock::takes_part(); }

std::int64_t span_ns(const timespec& span) {
  return static_cast<std::int64_t>(span.tv_sec) * 1000000000 + span.tv_nsec;
}

bool valid_span(const timespec* span) {
  return span != nullptr && span->tv_sec >= 0 && span->tv_nsec >= 0 && span->tv_nsec < 1000000000;
}

// --- Threads ---------------------------------------------------------------

struct thread_start {
  void* (*routine)(void*);
  void* argument;
  int number;
  double start_ms;
  shim_clock::participant* clock_turn;  // null on the real clock
};

void thread_ended(const thread_start& start) {
  double now = 0;
  {
    std::lock_guard<std::mutex> hold(g_record_lock);
    now = monotonic_ms();
    char human[64];
    std::snprintf(human, sizeof human, "%-14s  thread %d after %.1f ms", "thread end", start.number,
                  now - start.start_ms);
    write_record({now, "thread-end", "", start.number, start.number, "0", false, human});
  }
  notify_observer(
      {MMI_SHIM_THREAD_END, start.number, start.number, MMI_SHIM_SYSTEM, "", now, 0, 0});
}

// Runs first on a new module thread. Under a sanitizer the routine given to
// us is the runtime's, which sets the thread up and then calls the module's:
// until it does, nothing instrumented may run here, so this only notes the
// thread's number. Once the routine returns the thread is still set up (the
// runtimes tear down in thread-exit destructors), and its end is recorded.
#if defined(__clang__)
__attribute__((disable_sanitizer_instrumentation))
#else
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
void* thread_trampoline(void* raw) {
  auto* start = static_cast<thread_start*>(raw);
  t_thread = start->number;
  shim_clock::thread_starting(start->clock_turn);
  void* result = start->routine(start->argument);
  shim_clock::hold_turn();
  thread_ended(*start);
  shim_clock::thread_leaving();
  delete start;
  return result;
}

}  // namespace

extern "C" {

void mmi_shim_host_scope_enter() { ++t_host_scope; }
void mmi_shim_host_scope_leave() { --t_host_scope; }

void mmi_shim_set_observer(mmi_shim_observer observer, void* context) {
  const binding* next = observer != nullptr ? new binding{observer, context} : nullptr;
  const binding* previous = g_binding.exchange(next, std::memory_order_acq_rel);
  if (previous != nullptr) {
    std::lock_guard<std::mutex> hold(g_record_lock);
    retired_bindings().push_back(previous);
  }
}

int mmi_shim_fault_error(const char** message) {
  const char* error = fault_error();
  if (message != nullptr) *message = error;
  return error[0] != '\0' ? 1 : 0;
}

int system(const char* command_line) {
  command started;
  if (!start_command(kSystem, command_line, &started))
    return next_definition(g_next_system, "system")(command_line);
  if (started.failing) {
    end_command(started, -1);
    return -1;
  }
  int status = run_shell(command_line, started.id);
  end_command(started, status);
  return status;
}

FILE* popen(const char* command_line, const char* mode) {
  command started;
  if (!start_command(kPopen, command_line, &started))
    return next_definition(g_next_popen, "popen")(command_line, mode);
  if (started.failing) {
    end_command(started, -1);
    errno = EMFILE;
    return nullptr;
  }
  pid_t shell = 0;
  FILE* stream = shim_clock::takes_part()
                     ? open_shell_stream(command_line, mode, started.id, &shell)
                     : next_definition(g_next_popen, "popen")(command_line, mode);
  if (stream == nullptr) {
    int error = errno;
    end_command(started, -1);
    errno = error;
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_streams_lock);
  open_streams()[stream] = {started, shell};
  return stream;
}

// Only streams that a recorded popen() gave are recorded; the entry goes
// before the stream is closed, while no other popen() can be given the same
// address.
int pclose(FILE* stream) {
  open_stream opened;
  bool recorded = false;
  {
    std::lock_guard<std::mutex> hold(g_streams_lock);
    auto found = open_streams().find(stream);
    if (found != open_streams().end()) {
      opened = std::move(found->second);
      open_streams().erase(found);
      recorded = true;
    }
  }
  const command& started = opened.started;
  int status = opened.shell != 0 ? close_shell_stream(stream, opened.shell)
                                 : next_definition(g_next_pclose, "pclose")(stream);
  if (recorded) end_command(started, status);
  return status;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) noexcept {
  pthread_create_fn next = next_definition(g_next_pthread_create, "pthread_create");
  if (t_host_scope > 0) return next(thread, attributes, routine, argument);
  int saved_errno = errno;
  shim_clock::hold_turn();
  int creator = current_thread();
  int number = 0;
  bool failing = false;
  double now = 0;
  {
    // Numbered under the lock, so the file's records keep the numbers in order.
    std::lock_guard<std::mutex> hold(g_record_lock);
    long nth = count_call(kPthreadCreate);
    failing = fails(kPthreadCreate, nth);
    number = static_cast<int>(nth);
    now = monotonic_ms();
    write_record({now, kCallNames[kPthreadCreate], "", number, creator, "", failing,
                  failing ? "pthread_create  (failed on purpose: MMI_FAULT)" : "pthread_create"});
  }
  notify_observer(
      {MMI_SHIM_THREAD_START, number, creator, MMI_SHIM_SYSTEM, "", now, 0, failing ? 1 : 0});
  errno = saved_errno;
  if (failing) return EAGAIN;

  // The new thread owns it: the trampoline deletes it when the routine returns.
  // cppcheck-suppress unreadVariable
  auto* start = new (std::nothrow) thread_start{routine, argument, number, now, nullptr};
  if (start != nullptr) start->clock_turn = shim_clock::thread_coming(number);
  int result = start != nullptr ? next(thread, attributes, thread_trampoline, start) : EAGAIN;
  if (result != 0) {
    if (start != nullptr) shim_clock::thread_not_started(start->clock_turn);
    delete start;
    {
      std::lock_guard<std::mutex> hold(g_record_lock);
      now = monotonic_ms();
      char human[64];
      std::snprintf(human, sizeof human, "%-14s  thread %d never started (error %d)", "thread end",
                    number, result);
      write_record(
          {now, "thread-end", "", number, creator, std::to_string(result).c_str(), false, human});
    }
    notify_observer({MMI_SHIM_THREAD_END, number, creator, MMI_SHIM_SYSTEM, "", now, result, 0});
    errno = saved_errno;
  }
  return result;
}

int mmi_shim_clock_start() {
  if (shim_clock::simulated()) return 0;
  if (!shim_clock::start()) return -1;
  ++t_host_scope;  // the clock's own thread takes no part
  std::thread(shim_clock::serve_tools).detach();
  --t_host_scope;
  shim_clock::started();
  return 0;
}

int mmi_shim_clock_simulated() { return shim_clock::simulated() ? 1 : 0; }

void mmi_shim_clock_not_before(double at_ms) { shim_clock::not_before(std::llround(at_ms * 1e6)); }

double mmi_shim_clock_now_ms() { return monotonic_ms(); }

void mmi_shim_clock_sleep_ms(double ms) {
  auto ns = static_cast<std::int64_t>(std::llround(ms * 1e6));
  if (shim_clock::takes_part()) {
    shim_clock::sleep_for(ns);
    return;
  }
  if (ns <= 0) return;
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

void mmi_shim_clock_set_alarm(double at_ms, int fd, char byte) {
  shim_clock::set_alarm(at_ms >= 0 && fd >= 0 ? std::llround(at_ms * 1e6) : -1, fd, byte);
}

unsigned int sleep(unsigned int seconds) {
  if (!on_simulated_clock()) return next_definition(g_next_sleep, "sleep")(seconds);
  shim_clock::sleep_for(static_cast<std::int64_t>(seconds) * 1000000000);
  return 0;
}

int usleep(useconds_t microseconds) {
  if (!on_simulated_clock()) return next_definition(g_next_usleep, "usleep")(microseconds);
  shim_clock::sleep_for(static_cast<std::int64_t>(microseconds) * 1000);
  return 0;
}

int nanosleep(const timespec* span, timespec* left) {
  if (!on_simulated_clock()) return next_definition(g_next_nanosleep, "nanosleep")(span, left);
  if (!valid_span(span)) {
    errno = EINVAL;
    return -1;
  }
  shim_clock::sleep_for(span_ns(*span));
  if (left != nullptr) *left = timespec{};
  return 0;
}

// Relative sleeps on any clock, and absolute ones on CLOCK_MONOTONIC (whose
// reading is the run's clock), go onto the simulated clock.
int clock_nanosleep(clockid_t clock, int flags, const timespec* span, timespec* left) {
  bool absolute = (flags & TIMER_ABSTIME) != 0;
  if (!on_simulated_clock() || (absolute && clock != CLOCK_MONOTONIC))
    return next_definition(g_next_clock_nanosleep, "clock_nanosleep")(clock, flags, span, left);
  if (!valid_span(span)) return EINVAL;
  std::int64_t ns = absolute ? span_ns(*span) - shim_clock::now_ns() : span_ns(*span);
  shim_clock::sleep_for(ns);
  if (left != nullptr && !absolute) *left = timespec{};
  return 0;
}

}  // extern "C"
