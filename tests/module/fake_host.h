// A host for white-box tests of the module's objects linked into the test:
// it records every call the module makes and hands out exactly the request
// record a test sets, count included (also counts the real host never uses).
// This is the one recording fake of the host library; the benchmarks' host
// (bench/bench_host.h) and the fuzz build's (fuzz/seams.h) differ from it
// on purpose, and say why.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/mmi.h"

namespace fake_host {

// Sets the record get_params() returns: `count` as given, `values` as the
// entries (a test may give fewer entries than the count says only when the
// module must not read them, which is what it checks).
void set_request(int count, const std::vector<std::string>& values);
// Sets the record get_params() returns as it is, null array or entries
// included; the caller keeps what it points at alive.
void set_raw_request(const request_params& record);
void set_run_mode(int run_mode);
void set_config(const std::string& key, const char* value);  // null: absent

std::vector<std::string> replies();
void clear_replies();
int get_params_calls();
int clean_source_calls();
int run_mode_calls();
mmi_module* registered();  // what register_module handed out
std::string registered_name();
int (*registered_entry())(mmi_module*);
mmi_module* config_domain_asked_for();  // the handle get_config_domain_name got

}  // namespace fake_host
