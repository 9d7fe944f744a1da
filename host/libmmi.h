// Host-side API of our stand-in host library: what a host program (mmi-host,
// the tests, the benchmarks) uses to load a module and drive its requests.
// Not part of the module's interface; the module only sees host/mmi.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/mmi.h"

namespace libmmi {

// Receives each reply whole, already formatted, in call order.
using reply_sink = void (*)(const char* text, std::size_t length, void* context);

// dlopen()s the module library; its load-time initialiser registers it.
// Returns the registered module, or null with a one-line reason in *error
// (file missing or broken, or nothing registered).
mmi_module* load_module(const char* path, std::string* error);

// Name and entry of a registered module (null when none).
const char* module_name(mmi_module* module);
int (*module_entry(mmi_module* module))(mmi_module*);

// Configuration store: key/value texts per domain. The domain of a module is
// what mmi_config::get_config_domain_name() returns for it: its name.
void set_config(const char* domain, const char* key, const char* value);
void clear_config();

// Whether the module asked for the key (mmi_config::query_config_value)
// since it was last set; false for a key that was never set.
bool config_key_read(const char* domain, const char* key);

void set_run_mode(mmi_module* module, int run_mode);

// Sets the next request of a module: index 0 is the module's name, then the
// words; the count includes index 0.
void set_request(mmi_module* module, const std::vector<std::string>& words);

void set_reply_sink(reply_sink sink, void* context);

// Calls the module's entry with the current request.
int call_entry(mmi_module* module);

// How often the module called get_params() and clean_source(), for tests.
int get_params_calls(mmi_module* module);
int clean_source_calls(mmi_module* module);

}  // namespace libmmi
