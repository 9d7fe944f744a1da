// The host framework's interface as the module sees it. The framework's own
// libmmi.so provides these on the phone; ours (libmmi.cpp) on a workstation.
// Signatures are the framework's: the module must link against either.
#pragma once

#include <cstdint>

class mmi_module;
class mmi_button;

// The host's record of the current request. values[1] is the verb,
// values[2..4] its arguments; values[0] is only logged.
struct request_params {
  int32_t count;
  char** values;
};

// One registered module and its current request. Only ever used through a
// pointer handed out by the host; the module never looks inside.
class mmi_module {
 public:
  static mmi_module* register_module(const char* name, int (*entry)(mmi_module*));
  int get_run_mode();
  request_params* get_params();
  int send_reply(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int clean_source();
};

// The host's configuration store; its operations need no object.
class mmi_config {
 public:
  static const char* get_config_domain_name(mmi_module* module);
  static const char* query_config_value(const char* domain, const char* key);
};
