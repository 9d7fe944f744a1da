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
// Environment, read once when the shim loads unless said otherwise:
//   MMI_TRACE=1          one line per event on standard error, for people:
//   trace    812.4 ms  request  system          "iwpriv wlan0 ftm 1"
//   trace    830.1 ms  request  system end      "iwpriv wlan0 ftm 1"  exit 0 after 17.7 ms
//   trace   4030.9 ms  worker   thread end      thread 1 after 4002.3 ms
//                        milliseconds since the shim loaded, "request" on the
//                        thread that loaded it (the host's main thread, which
//                        calls the module's entry) or "worker", the call, and
//                        the text quoted with " and \ escaped, so blanks at
//                        either end show. Read at the first call, not at load,
//                        so that mmi-host --trace can still set it in main().
//   MMI_TRACE_FILE=PATH  one record per event appended to PATH, for tools and
//                        tests, eight tab-separated fields:
//                          MS  WHERE  RECORD  TEXT  ID  THREAD  STATUS  FAULT
//                        MS      CLOCK_MONOTONIC milliseconds, three decimals
//                        WHERE   "request" or "worker", as in the human trace
//                        RECORD  system, popen    a command starts
//                                end              a command ended
//                                pthread_create   thread ID is created
//                                thread-end       thread ID ended
//                        TEXT    the command line (system, popen), else empty;
//                                \\ \t \n \r escaped (common/record_escape.h)
//                        ID      the command's id or the thread's number
//                        THREAD  where it happened: 0 the request thread, N
//                                the Nth module thread, -1 any other
//                        STATUS  end: system()'s or pclose()'s result, a raw
//                                wait status, -1 when the call failed;
//                                thread-end: 0, or pthread_create()'s error
//                                when the thread never started (recorded on
//                                the creating thread); empty otherwise
//                        FAULT   1 when MMI_FAULT made the call fail, else 0
//                        The first four fields are those of the older
//                        three-kind file, so a reader that takes them and
//                        picks the calls it knows reads this one too. Each
//                        record is one write() to a descriptor opened with
//                        O_APPEND, made under one lock with the id and the
//                        time, so records are in time order, ids ascending.
//   MMI_FAULT=LIST       comma-separated NAME=N: the Nth call (from 1) of
//                        NAME fails without being forwarded.
//                          system=N          returns -1
//                          popen=N           returns NULL with errno EMFILE
//                          pthread_create=N  returns EAGAIN, starts nothing
//                        N is a whole number from 1 to 2147483647, digits
//                        only. A failed call is still recorded, flagged. An
//                        entry that is not of this form (unknown name, count
//                        zero, negative, too large, junk, a name given twice)
//                        is refused: named on standard error, not applied,
//                        and reported by mmi_shim_fault_error() so that the
//                        host can refuse to run.
// Nothing else about a call changes: the command line is forwarded as is and
// its result handed back untouched, errno included. One difference from the
// C library's system(): the shim runs the shell itself and leaves SIGINT and
// SIGQUIT as the host set them while the command runs (run_shell() below),
// so that the host hears them when they are sent to it alone.
#include "tools/shim/shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/record_escape.h"
#include "common/wait_status.h"
#include "common/write_all.h"
#include "tools/shim/sim_clock.h"

namespace {

using system_fn = int (*)(const char*);
using popen_fn = FILE* (*)(const char*, const char*);
using pclose_fn = int (*)(FILE*);
using pthread_create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using sleep_fn = unsigned int (*)(unsigned int);
using usleep_fn = int (*)(useconds_t);
using nanosleep_fn = int (*)(const timespec*, timespec*);
using clock_nanosleep_fn = int (*)(clockid_t, int, const timespec*, timespec*);

enum call_kind { kSystem, kPopen, kPthreadCreate, kCallKinds };
constexpr const char* kCallNames[kCallKinds] = {"system", "popen", "pthread_create"};

constexpr int kOtherThread = -1;  // neither the request thread nor one the module made
constexpr long kMaxFaultCount = INT_MAX;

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
double g_start_ms = 0;
std::atomic<bool> g_loaded{false};
int g_trace_fd = -1;
long g_fault_at[kCallKinds] = {0, 0, 0};  // 0: never
char g_fault_error[512] = "";             // the first refused MMI_FAULT entry

std::atomic<long> g_calls[kCallKinds];

// Ids, times and both traces are taken under this one lock, so the trace
// file is in time order and ids rise with it.
std::mutex g_record_lock;
long g_last_command_id = 0;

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

using mmi::write_all;

// The run's clock, in the milliseconds of every record.
double monotonic_ms() { return static_cast<double>(shim_clock::now_ns()) / 1e6; }

// The human trace counts from here: the shim's load, or the simulated
// clock's start.
double trace_origin_ms() {
  return shim_clock::simulated() ? static_cast<double>(shim_clock::epoch_ns()) / 1e6 : g_start_ms;
}

// --- MMI_FAULT -------------------------------------------------------------

// A count of calls: digits only, 1 to kMaxFaultCount; 0 when it is not.
long parse_count(const std::string& digits) {
  if (digits.empty()) return 0;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > kMaxFaultCount) return 0;
  }
  return static_cast<long>(value);
}

// Named on standard error at once; the first one is kept for the host.
void refuse_fault(const std::string& entry, const char* why) {
  write_all(2, "mmi shim: MMI_FAULT entry \"" + entry + "\" ignored: " + why + "\n");
  if (g_fault_error[0] == '\0')
    std::snprintf(g_fault_error, sizeof g_fault_error, "MMI_FAULT entry \"%s\": %s", entry.c_str(),
                  why);
}

void parse_faults(const char* list) {
  std::string all(list);
  if (all.empty()) return;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = all.find(',', start);
    std::string entry =
        all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    int kind = 0;
    while (kind < kCallKinds && name != kCallNames[kind]) ++kind;
    long nth = equals == std::string::npos ? 0 : parse_count(entry.substr(equals + 1));
    if (kind == kCallKinds) {
      refuse_fault(entry, "NAME must be system, popen or pthread_create");
    } else if (nth == 0) {
      refuse_fault(entry, "the count must be a whole number from 1 to 2147483647");
    } else if (g_fault_at[kind] != 0) {
      refuse_fault(entry, "the name was given before");
    } else {
      g_fault_at[kind] = nth;
    }
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

__attribute__((constructor)) void shim_load() {
  g_start_ms = monotonic_ms();
  t_thread = 0;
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
  if (const char* faults = std::getenv("MMI_FAULT"); faults != nullptr) parse_faults(faults);
  g_loaded.store(true, std::memory_order_release);
}

// --- Recording -------------------------------------------------------------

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
  return "\"" + mmi::spelled_out(text, std::strlen(text), '"') + "\"";
}

// How a command ended, for people.
std::string outcome(int status) {
  mmi::command_status decoded = mmi::decode_status(status);
  if (decoded.call_failed) return "failed to run";
  if (decoded.exit_code) return "exit " + std::to_string(*decoded.exit_code);
  if (decoded.signal) return "killed by signal " + std::to_string(*decoded.signal);
  return "status " + std::to_string(status);
}

struct trace_record {
  double ms;
  const char* name;  // the RECORD field
  const char* text;
  long id;
  int thread;
  const char* status;  // decimal, or "" when the record has none
  bool failing;
  std::string human;  // the human trace line after the role, or "" for none
};

// Under g_record_lock.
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
  started->failing = g_fault_at[kind] == g_calls[kind].fetch_add(1) + 1;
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

// --- The shell of system() ---------------------------------------------------

constexpr char kShell[] = "/bin/sh";

// The shell's wait status, or -1 with errno. Where the kernel gives a
// process descriptor, the wait is a poll() on it first: a signal reaches a
// thread blocked there at once also under ThreadSanitizer, which holds an
// asynchronous signal back from a thread blocked in a call it does not
// count as blocking (waitpid) until that call returns.
int wait_for_shell(pid_t shell) {
#ifdef SYS_pidfd_open
  int process = static_cast<int>(syscall(SYS_pidfd_open, shell, 0));
  if (process >= 0) {
    pollfd ended{process, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    close(process);
  }
#endif
  int status = 0;
  while (waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The caller's environment, and on the simulated clock the two variables
// by which the command's tools find it (replacing any inherited ones).
class command_environment {
 public:
  explicit command_environment(long id) : added_(shim_clock::command_variables(id)) {
    if (added_.empty()) return;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool ours = false;
      for (const std::string& variable : added_)
        ours = ours || std::strncmp(*entry, variable.c_str(), variable.find('=') + 1) == 0;
      if (!ours) entries_.push_back(*entry);
    }
    for (std::string& variable : added_) entries_.push_back(variable.data());
    entries_.push_back(nullptr);
  }
  char** get() { return added_.empty() ? environ : entries_.data(); }

 private:
  std::vector<std::string> added_;
  std::vector<char*> entries_;
};

// What the C library's system() does, less one thing: it sets SIGINT and
// SIGQUIT to be ignored in the whole process while it waits, so that a
// signal sent to the host alone (not to its process group) would be lost
// and the run would go on. Here the caller's dispositions stay as they are;
// the rest is the same: "sh -c LINE" with the caller's environment and
// signal mask (a disposition the caller ignores stays ignored in the shell,
// a caught one is at its default there), SIGCHLD blocked in the calling
// thread while it waits, the shell's wait status returned, 127 as the exit
// status when no shell could start.
int shell_status(const char* command_line, char** environment) {
  int saved_errno = errno;
  sigset_t child_signal;
  sigset_t caller_mask;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child_signal, &caller_mask);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &caller_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  char shell_name[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell_name, option, const_cast<char*>(command_line), nullptr};
  pid_t shell = 0;
  int status = 0;
  int spawned = posix_spawn(&shell, kShell, nullptr, &attributes, arguments, environment);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    status = W_EXITCODE(127, 0);
  } else {
    status = wait_for_shell(shell);
    if (status == -1) saved_errno = errno;
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  errno = saved_errno;
  return status;
}

// For a null line, as system(): whether a shell is there at all.
int run_shell(const char* command_line, long id) {
  command_environment environment(id);
  if (command_line == nullptr) return shell_status("exit 0", environment.get()) == 0 ? 1 : 0;
  return shell_status(command_line, environment.get());
}

// popen() on the simulated clock, whose tools need the command's variables:
// "sh -c LINE" with its standard output (mode "r") or input ("w") on a pipe,
// as the C library's. The stream and the shell's pid, or null with errno.
FILE* open_shell_stream(const char* command_line, const char* mode, long id, pid_t* shell) {
  bool reading = mode != nullptr && mode[0] == 'r';
  if (command_line == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  int ours = reading ? ends[0] : ends[1];
  int theirs = reading ? ends[1] : ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reading ? 1 : 0);
  command_environment environment(id);
  char shell_name[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell_name, option, const_cast<char*>(command_line), nullptr};
  int spawned = posix_spawn(shell, kShell, &actions, nullptr, arguments, environment.get());
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  FILE* stream = spawned == 0 ? fdopen(ours, reading ? "r" : "w") : nullptr;
  if (stream == nullptr) {
    int error = spawned != 0 ? spawned : errno;
    close(ours);
    if (spawned == 0) {
      int ignored = 0;
      while (waitpid(*shell, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    errno = error;
  }
  return stream;
}

int close_shell_stream(FILE* stream, pid_t shell) {
  std::fclose(stream);
  int status = 0;
  while (waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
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
  if (message != nullptr) *message = g_fault_error;
  return g_fault_error[0] != '\0' ? 1 : 0;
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
    long nth = g_calls[kPthreadCreate].fetch_add(1) + 1;
    failing = g_fault_at[kPthreadCreate] == nth;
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
