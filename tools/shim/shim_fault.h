// MMI_FAULT: the Nth call (from 1) of system, popen or pthread_create fails
// without being forwarded. The entries are read once, when the shim loads;
// one that is not of the form NAME=N is refused (named on standard error,
// not applied, and kept for mmi_shim_fault_error()). docs/run-records.md
// tells the whole form.
#pragma once

// Hidden: only the calls of shim.h are the shim's interface.
namespace shim __attribute__((visibility("hidden"))) {

  enum call_kind { kSystem, kPopen, kPthreadCreate, kCallKinds };
  constexpr const char* kCallNames[kCallKinds] = {"system", "popen", "pthread_create"};

  // Reads the MMI_FAULT list; before any thread of the host exists.
  void read_faults(const char* list);

  // This call of that kind is the how-manyth, from 1 (every call is counted,
  // failed ones too); and whether MMI_FAULT makes that one fail.
  long count_call(call_kind kind);
  bool fails(call_kind kind, long nth);

  // The first refused entry and why, one line; "" when there was none.
  const char* fault_error();

}  // namespace )
