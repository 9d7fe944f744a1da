// The host's handle on libmmi_shim.so, the library that traces and can fail
// the module's system(), popen() and pthread_create() calls (see shim.cpp).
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
  MMI_SHIM_THREAD_START,   // a thread the module created begins running
  MMI_SHIM_THREAD_END,     // its start routine returned
};
enum mmi_shim_call { MMI_SHIM_SYSTEM, MMI_SHIM_POPEN };

struct mmi_shim_event {
  enum mmi_shim_event_kind kind;
  long id;                // command id (from 1) or thread number (from 1)
  int thread;             // where it happens: 0 the request thread, N the Nth module thread
  enum mmi_shim_call call;
  const char* text;       // COMMAND_START: the command line; otherwise ""
  double ms;              // CLOCK_MONOTONIC, milliseconds
  int status;             // COMMAND_END: system()'s or pclose()'s result (-1: the call failed)
  int failed_on_purpose;  // MMI_FAULT made this call fail
};

typedef void (*mmi_shim_observer)(const struct mmi_shim_event* event, void* context);

// One observer for the process; null removes it.
void mmi_shim_set_observer(mmi_shim_observer observer, void* context);

// 0, or the signal (SIGINT or SIGQUIT) that ended a command the module ran,
// the first one seen: the module ignores statuses, the host must not.
int mmi_shim_interrupt_signal();
}

namespace mmi_shim {

class host_scope {
 public:
  host_scope() { mmi_shim_host_scope_enter(); }
  ~host_scope() { mmi_shim_host_scope_leave(); }
  host_scope(const host_scope&) = delete;
  host_scope& operator=(const host_scope&) = delete;
};

}  // namespace mmi_shim
