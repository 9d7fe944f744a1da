// Registration at load and the entry the host calls once per request.
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {
constexpr char kModuleName[] = "WIFI";
constexpr int kRunModeDecline = 1;  // the host asks the module to stand aside
constexpr int kProntoDriver = 1;    // the entry always serves the pronto driver
}  // namespace

__attribute__((constructor)) void register_module_wifi() {
  g_module = mmi_module::register_module(kModuleName, wifi_main);
}

int wifi_main(mmi_module* module) {
  const char* domain = mmi_config::get_config_domain_name(g_module);
  const char* values[kConfigKeyCount];
  query_config(domain, values);
  if (module->get_run_mode() == kRunModeDecline) return -1;
  select_commands(values);
  return wcntest(kProntoDriver);
}
