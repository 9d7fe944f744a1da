// The host's handle on libmmi_shim.so, the library that traces and can fail
// the module's system(), popen() and pthread_create() calls and sees their
// ends (pclose() included), and that can run the module's pauses on a
// simulated clock; docs/run-records.md gives the trace file's format. The
// module's system() runs its shell with SIGINT and SIGQUIT left as the host
// set them, not ignored while it waits, so the host hears them when they
// are sent to it alone.
#pragma once

extern "C" {
// Calls made by the host itself between these two (its ticker thread, the
// simulated phone's set-up) are forwarded untouched: not traced and not
// counted by MMI_FAULT. Per thread; pairs may nest.
void mmi_shim_host_scope_enter();
void mmi_shim_host_scope_leave();

// What the module's calls do, as they happen (docs/run-records.md).
enum mmi_shim_event_kind {
  MMI_SHIM_COMMAND_START,  // system() or popen() called: text, call
  MMI_SHIM_COMMAND_END,    // system() returned or pclose() of that stream: status
  MMI_SHIM_THREAD_START,   // the module creates a thread (delivered as said below)
  MMI_SHIM_THREAD_END,     // its start routine returned
};
enum mmi_shim_call { MMI_SHIM_SYSTEM, MMI_SHIM_POPEN };

// Every command start has one end with the same id: a call that fails
// (popen() giving NULL, or MMI_FAULT) ends at once with status -1. A command
// still running when the process ends has none; nor has a popen() stream
// that is never pclose()d.
//
// THREAD_START comes on the creating thread, inside its pthread_create(),
// just before the new thread is started (`thread` is the creator, `id` the
// new thread's number): a sanitizer runtime sets a new thread up before the
// module's routine runs, and nothing of ours may run on it before that.
// Ids and times still order it before anything the new thread does.
// When pthread_create() fails on purpose (MMI_FAULT) the START is flagged
// and no END follows; when it fails of itself, an END follows at once on
// the creating thread with the error as `status`. Otherwise THREAD_END comes
// on the thread itself, status 0, when its start routine returns (a thread
// that calls pthread_exit() or is still running at exit has none).
//
// `thread` is -1 on a thread that is neither the request thread nor one the
// module created (a host thread that calls the module outside a host scope).
// `call` means something only for the COMMAND events.
struct mmi_shim_event {
  enum mmi_shim_event_kind kind;
  long id;     // command id (from 1) or thread number (from 1)
  int thread;  // where it happens: 0 the request thread, N the Nth module thread
  enum mmi_shim_call call;
  const char* text;       // COMMAND_START: the command line; otherwise ""
  double ms;              // CLOCK_MONOTONIC, milliseconds
  int status;             // COMMAND_END: system()'s or pclose()'s result (-1: the call failed)
  int failed_on_purpose;  // MMI_FAULT made this call fail
};

using mmi_shim_observer = void (*)(const struct mmi_shim_event* event, void* context);

// One observer for the process; null removes it. Set it before the module
// runs anything. It is called on the thread where the event happens, so it
// must be thread-safe and quick; events of different threads may reach it
// out of order (sort by id or ms). It runs in a host scope: what it calls
// itself is not traced. The event and its text live only during the call.
void mmi_shim_set_observer(mmi_shim_observer observer, void* context);

// 0 when MMI_FAULT was unset or every entry in it was good; otherwise 1,
// with *message (when message is not null) the first refused entry and why,
// one line without a line feed, e.g.
//   MMI_FAULT entry "system=0": the count must be a whole number from 1 to 2147483647
// The shim cannot stop the process while it loads; it names each refused
// entry on standard error then, applies the good ones, and a host checks this
// at start and ends with a usage error. *message is "" when there is none.
int mmi_shim_fault_error(const char** message);

// The run's clock: the machine's CLOCK_MONOTONIC, or once started the
// simulated clock (tools/shim/sim_clock.h says how it moves). Start it on
// the request thread, before the module is loaded and before any host
// thread that reads it: 0, or -1 when its socket cannot be made. Times are
// milliseconds on the run's clock.
int mmi_shim_clock_start(void);
int mmi_shim_clock_simulated(void);
// Moves a simulated clock that has only just started on to at_ms, when that
// is later (a kept phone's clock that ran ahead of the machine's): before
// the module is loaded, while nothing else reads it.
void mmi_shim_clock_not_before(double at_ms);
double mmi_shim_clock_now_ms(void);
// The calling thread sleeps on the run's clock.
void mmi_shim_clock_sleep_ms(double ms);
// The watchdog's alarm, on the simulated clock only: when the clock reaches
// at_ms (negative: never), `byte` is written to fd and time stands still
// until the alarm is set again, so that what the watchdog does happens at
// that time. Setting it replaces the one before.
void mmi_shim_clock_set_alarm(double at_ms, int fd, char byte);
}

namespace mmi {

// The host's own calls for the life of the object: not the module's.
class shim_host_scope {
 public:
  shim_host_scope() { mmi_shim_host_scope_enter(); }
  ~shim_host_scope() { mmi_shim_host_scope_leave(); }
  shim_host_scope(const shim_host_scope&) = delete;
  shim_host_scope& operator=(const shim_host_scope&) = delete;
};

}  // namespace mmi
