// The host's handle on libmmi_shim.so, the library that traces and can fail
// the module's system(), popen() and pthread_create() calls (see shim.cpp).
#pragma once

extern "C" {
// Calls made by the host itself between these two (its ticker thread, the
// simulated phone's set-up) are forwarded untouched: not traced and not
// counted by MMI_FAULT. Per thread; pairs may nest.
void mmi_shim_host_scope_enter();
void mmi_shim_host_scope_leave();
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
