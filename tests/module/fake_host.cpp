#include "tests/module/fake_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

struct host_state {
  std::mutex lock;
  std::vector<std::string> words;
  // Points into the buffers of `words`, so it must be rebuilt whenever `words` changes.
  std::vector<char*> pointers;
  request_params record{0, nullptr};
  int run_mode = 0;
  std::map<std::string, std::string> config;
  std::vector<std::string> replies;
  // Read by tests from other threads while a request runs.
  std::atomic<int> get_params_calls{0};
  std::atomic<int> clean_source_calls{0};
  std::atomic<int> run_mode_calls{0};
  std::string name;
  int (*entry)(mmi_module*) = nullptr;
  mmi_module* domain_handle = nullptr;
};

// Built on first use, so a registration during static initialization already finds it constructed.
host_state& state() {
  static host_state instance;
  return instance;
}

// The module only ever holds a pointer to it.
mmi_module g_module_object;

constexpr char kDomain[] = "WIFI-domain";

}  // namespace

mmi_module* mmi_module::register_module(const char* name, int (*entry)(mmi_module*)) {
  state().name = name;
  state().entry = entry;
  return &g_module_object;
}

// NOLINTBEGIN(readability-convert-member-functions-to-static,cert-dcl50-cpp): the
// host's operations as the phone's host library declares them, member
// functions and a printf-like send_reply, whatever this stand-in needs.
int mmi_module::get_run_mode() {
  ++state().run_mode_calls;
  return state().run_mode;
}

request_params* mmi_module::get_params() {
  ++state().get_params_calls;
  return &state().record;
}

// Keeps at most 4095 characters but returns the untruncated length: a reply of 5000 is stored as
// 4095 and returns 5000.
int mmi_module::send_reply(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(state().lock);
  state().replies.emplace_back(text);
  return length;
}

int mmi_module::clean_source() {
  ++state().clean_source_calls;
  return 0;
}
// NOLINTEND(readability-convert-member-functions-to-static,cert-dcl50-cpp)

const char* mmi_config::get_config_domain_name(mmi_module* module) {
  state().domain_handle = module;
  return kDomain;
}

// The pointer returned stays valid only until that key is set again or erased.
const char* mmi_config::query_config_value(const char* domain, const char* key) {
  if (std::string(domain) != kDomain) return nullptr;
  auto found = state().config.find(key);
  return found == state().config.end() ? nullptr : found->second.c_str();
}

namespace fake_host {

// The words are copied before their addresses are taken, since assigning them may move the
// buffers. The count is not compared with the values: 3 with one value leaves a single readable
// entry.
void set_request(int count, const std::vector<std::string>& values) {
  host_state& s = state();
  s.words = values;
  s.pointers.clear();
  for (std::string& word : s.words) s.pointers.push_back(word.data());
  s.record.count = count;
  s.record.values = s.pointers.data();
}

void set_raw_request(const request_params& record) { state().record = record; }

void set_run_mode(int run_mode) { state().run_mode = run_mode; }

void set_config(const std::string& key, const char* value) {
  if (value == nullptr)
    state().config.erase(key);
  else
    state().config[key] = value;
}

std::vector<std::string> replies() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().replies;
}

void clear_replies() {
  std::lock_guard<std::mutex> guard(state().lock);
  state().replies.clear();
}

int get_params_calls() { return state().get_params_calls; }
int clean_source_calls() { return state().clean_source_calls; }
int run_mode_calls() { return state().run_mode_calls; }
mmi_module* registered() { return &g_module_object; }
std::string registered_name() { return state().name; }
int (*registered_entry())(mmi_module*) { return state().entry; }
mmi_module* config_domain_asked_for() { return state().domain_handle; }

}  // namespace fake_host
