/*
 * Loads the module library, prepares it and passes requests to it. load_module must succeed before
 * call_module runs, because it fills the loaded_module record that call_module reads. For the
 * entry dispatcher a request goes through libmmi; for the others a C++ function is looked up in
 * the same library and called by pointer.
 */
#include "tools/host/module.h"

#include <dlfcn.h>

#include "common/host_stderr.h"
#include "common/write_all.h"
#include "host/libmmi.h"

namespace mmi {

namespace {

// clang-format off
// The module's direct dispatchers, looked up by their C++ names.
struct dispatcher_row {
  dispatch_kind kind;
  const char* symbol;
};
const dispatcher_row kDispatchers[] = {
  {dispatch_kind::wcn, "_Z7wcntesti"},  // wcntest(int)
  {dispatch_kind::bcm, "_Z7bcmtestv"},  // bcmtest()
  {dispatch_kind::ath, "_Z7athtestv"},  // athtest()
};
// clang-format on

}  // namespace

bool load_module(const options& parsed, const std::string& path, loaded_module* loaded,
                 std::string* error) {
  loaded->module = libmmi::load_module(path.c_str(), error);
  if (loaded->module == nullptr) return false;
  loaded->dispatch = parsed.dispatch;
  loaded->wcn_version = parsed.wcn_version;
  for (const dispatcher_row& row : kDispatchers) {
    // The entry kind has no row, so every row is skipped for it and function is left as it was,
    // null by default.
    if (row.kind != parsed.dispatch) continue;
    // Already loaded above; RTLD_NOLOAD only hands out its handle.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    loaded->function = library != nullptr ? dlsym(library, row.symbol) : nullptr;
    if (loaded->function == nullptr) {
      *error = std::string("the module has no ") + row.symbol;
      return false;
    }
    if (parsed.config_given || parsed.run_mode_given) {
      write_all(host_stderr(), "mmi-host: --config and --run-mode play no part with --dispatch " +
                                   parsed.dispatch_text + "\n");
    }
  }
  for (const auto& [key, value] : parsed.config) {
    libmmi::set_config(libmmi::module_name(loaded->module), key.c_str(), value.c_str());
  }
  libmmi::set_run_mode(loaded->module, parsed.run_mode);
  return true;
}

int call_module(const loaded_module& loaded, const std::vector<std::string>& words) {
  // The words are stored before the call, since the direct dispatchers do not get them as
  // arguments.
  libmmi::set_request(loaded.module, words);
  switch (loaded.dispatch) {
    case dispatch_kind::entry: return libmmi::call_entry(loaded.module);
    case dispatch_kind::wcn:
      // The casts here and below must match the signatures noted in kDispatchers; the compiler
      // cannot check a pointer that came from dlsym.
      return reinterpret_cast<int (*)(int)>(loaded.function)(loaded.wcn_version);
    case dispatch_kind::bcm:
    case dispatch_kind::ath: return reinterpret_cast<int (*)()>(loaded.function)();
  }
  return -1;
}

}  // namespace mmi
