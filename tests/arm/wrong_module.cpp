// A library shaped like the module but wrong in each way the phone cares
// about, so that every check of the ARM library is seen to catch its fault:
// built for ARMv6 in ARM state without position-independent code (text
// relocations) and without a SONAME (see CMakeLists.txt); here, it carries
// its own copy of a host operation instead of needing libmmi.so, exports
// its globals at the wrong sizes, and calls a GNU-only C library function.
#include <cstring>

#include "host/mmi.h"

// NOLINTBEGIN(readability-convert-member-functions-to-static,cert-dcl50-cpp): the
// host's operations as the phone's host library declares them, member
// functions and a printf-like send_reply, whatever this stand-in needs.
int mmi_module::get_run_mode() { return 0; }
// NOLINTEND(readability-convert-member-functions-to-static,cert-dcl50-cpp)

__attribute__((visibility("default"))) char g_result[100];
__attribute__((visibility("default"))) long long g_retval;
__attribute__((visibility("default"))) mmi_module* g_module;

__attribute__((visibility("default"))) int wrong_entry(const char* text) {
  return static_cast<int>(strchrnul(text, ' ') - text) + static_cast<int>(g_retval) + g_result[0] +
         (g_module != nullptr ? g_module->get_run_mode() : 0);
}
