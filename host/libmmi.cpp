// Our stand-in for the host framework's library: module registration, the
// configuration store, the request record and the reply channel.
//
// Requests never overlap: a host program sets a request, calls the entry and
// waits for it to return before it sets the next one. Registration, the
// configuration store and the reply channel are guarded, so a reply sent from
// a worker thread, or a configuration read while the host changes nothing,
// is safe; the request record itself is only changed between requests.
//
// Everything the host keeps is allocated once and never freed: a module's
// worker threads may outlive main(), and nothing they reach may be destroyed
// by exit() under them.
#include "host/libmmi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/mmi.h"

namespace {

// The host's side of a module handle; the module only ever sees the base.
struct module_slot : mmi_module {
  std::string name;
  int (*entry)(mmi_module*) = nullptr;
  std::atomic<int> run_mode{0};
  std::atomic<int> get_params_calls{0};
  std::atomic<int> clean_source_calls{0};

  // The current request: the words, and the pointer array into them that
  // request_params hands out. Both stay put until the next set_request.
  std::vector<std::string> words;
  std::vector<char*> values;
  request_params params{0, nullptr};
};

module_slot* slot_of(mmi_module* module) { return static_cast<module_slot*>(module); }

struct registry {
  std::mutex guard;
  std::vector<module_slot*> modules;  // in order of registration
  std::map<void*, module_slot*> by_library;
};

registry& modules() {
  static auto* instance = new registry;
  return *instance;
}

struct config_entry {
  // cppcheck-suppress unusedStructMember ; read through the store's map
  std::string value;
  bool read = false;  // the module asked for it: a key it never asks for is likely misspelt
};

struct config_store {
  std::mutex guard;
  // std::map nodes do not move, so a value handed out stays valid until
  // its key is set again or the store is cleared.
  std::map<std::string, std::map<std::string, config_entry>> domains;
};

config_store& config() {
  static auto* instance = new config_store;
  return *instance;
}

struct reply_channel {
  std::mutex guard;  // held while the sink runs: replies reach it whole and in order
  libmmi::reply_sink sink = nullptr;
  void* context = nullptr;
};

reply_channel& replies() {
  static auto* instance = new reply_channel;
  return *instance;
}

// Formats without truncation: a first try into a stack buffer, a second
// into one of the exact size when the text is longer.
std::string format_reply(const char* format, va_list arguments) {
  char small[512];
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The module's view (host/mmi.h).

mmi_module* mmi_module::register_module(const char* name, int (*entry)(mmi_module*)) {
  auto* slot = new module_slot;
  slot->name = name != nullptr ? name : "";
  slot->entry = entry;
  registry& all = modules();
  std::lock_guard<std::mutex> lock(all.guard);
  all.modules.push_back(slot);
  return slot;
}

int mmi_module::get_run_mode() { return slot_of(this)->run_mode.load(); }

request_params* mmi_module::get_params() {
  module_slot* slot = slot_of(this);
  slot->get_params_calls.fetch_add(1);
  return &slot->params;
}

// NOLINTBEGIN(readability-convert-member-functions-to-static,cert-dcl50-cpp): the
// host's operations as the phone's host library declares them, member
// functions and a printf-like send_reply, whatever this stand-in needs.
int mmi_module::send_reply(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_reply(format, arguments);
  va_end(arguments);
  reply_channel& channel = replies();
  std::lock_guard<std::mutex> lock(channel.guard);
  if (channel.sink != nullptr) channel.sink(text.data(), text.size(), channel.context);
  return static_cast<int>(text.size());
}
// NOLINTEND(readability-convert-member-functions-to-static,cert-dcl50-cpp)

int mmi_module::clean_source() {
  slot_of(this)->clean_source_calls.fetch_add(1);
  return 0;
}

const char* mmi_config::get_config_domain_name(mmi_module* module) {
  return module != nullptr ? slot_of(module)->name.c_str() : nullptr;
}

const char* mmi_config::query_config_value(const char* domain, const char* key) {
  if (domain == nullptr || key == nullptr) return nullptr;
  config_store& store = config();
  std::lock_guard<std::mutex> lock(store.guard);
  auto in_domain = store.domains.find(domain);
  if (in_domain == store.domains.end()) return nullptr;
  auto entry = in_domain->second.find(key);
  if (entry == in_domain->second.end()) return nullptr;
  entry->second.read = true;
  return entry->second.value.c_str();
}

// ---------------------------------------------------------------------------
// The host program's view (host/libmmi.h).

namespace libmmi {

mmi_module* load_module(const char* path, std::string* error) {
  registry& all = modules();
  std::size_t before;
  {
    std::lock_guard<std::mutex> lock(all.guard);
    before = all.modules.size();
  }
  void* library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    if (error != nullptr) *error = std::string("cannot load module: ") + (reason ? reason : path);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(all.guard);
  // A library loaded before does not run its initialiser again: hand out
  // what it registered the first time.
  auto known = all.by_library.find(library);
  if (known != all.by_library.end()) return known->second;
  if (all.modules.size() == before) {
    if (error != nullptr) *error = std::string("module registered nothing: ") + path;
    dlclose(library);
    return nullptr;
  }
  module_slot* slot = all.modules[before];  // the first one the load registered
  all.by_library[library] = slot;
  return slot;
}

const char* module_name(mmi_module* module) {
  return module != nullptr ? slot_of(module)->name.c_str() : nullptr;
}

int (*module_entry(mmi_module* module))(mmi_module*) {
  return module != nullptr ? slot_of(module)->entry : nullptr;
}

void set_config(const char* domain, const char* key, const char* value) {
  config_store& store = config();
  std::lock_guard<std::mutex> lock(store.guard);
  store.domains[domain][key] = config_entry{value, false};
}

void clear_config() {
  config_store& store = config();
  std::lock_guard<std::mutex> lock(store.guard);
  store.domains.clear();
}

bool config_key_read(const char* domain, const char* key) {
  config_store& store = config();
  std::lock_guard<std::mutex> lock(store.guard);
  auto in_domain = store.domains.find(domain);
  if (in_domain == store.domains.end()) return false;
  auto entry = in_domain->second.find(key);
  return entry != in_domain->second.end() && entry->second.read;
}

void set_run_mode(mmi_module* module, int run_mode) { slot_of(module)->run_mode.store(run_mode); }

void set_request(mmi_module* module, const std::vector<std::string>& words) {
  module_slot* slot = slot_of(module);
  slot->words.clear();
  slot->words.reserve(words.size() + 1);
  slot->words.push_back(slot->name);
  slot->words.insert(slot->words.end(), words.begin(), words.end());
  slot->values.clear();
  for (std::string& word : slot->words) slot->values.push_back(word.data());
  slot->values.push_back(nullptr);  // a module reading one past the count finds nothing
  slot->params.count = static_cast<int32_t>(slot->words.size());
  slot->params.values = slot->values.data();
}

void set_reply_sink(reply_sink sink, void* context) {
  reply_channel& channel = replies();
  std::lock_guard<std::mutex> lock(channel.guard);
  channel.sink = sink;
  channel.context = context;
}

int call_entry(mmi_module* module) {
  module_slot* slot = slot_of(module);
  return slot->entry != nullptr ? slot->entry(module) : -1;
}

int get_params_calls(mmi_module* module) { return slot_of(module)->get_params_calls.load(); }

int clean_source_calls(mmi_module* module) { return slot_of(module)->clean_source_calls.load(); }

}  // namespace libmmi
