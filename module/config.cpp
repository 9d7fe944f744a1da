// Driver commands chosen by the module's configuration.
#include <cstring>

#include "module/internal.h"

namespace {

struct selection_row {
  const char* key;
  const char* match;  // the value that selects `if_match`, compared exactly
  const char* if_match;
  const char* otherwise;  // absent key or any other value
  const char** store;
};

// clang-format off
const selection_row kSelections[kConfigKeyCount] = {
  {"wifi_power_type",    "CLPC", "iwpriv wlan0 pwr_cntl_mode 2", "iwpriv wlan0 pwr_cntl_mode 1", &g_pwr_cntl_cmd_2g},
  {"wifi_power_type_5G", "CLPC", "iwpriv wlan0 pwr_cntl_mode 2", "iwpriv wlan0 pwr_cntl_mode 1", &g_pwr_cntl_cmd_5g},
  {"wifi_11g_power",     "12",   "iwpriv wlan0 set_txpower 12",  "iwpriv wlan0 set_txpower 13",  &g_txpower_11g_cmd},
};
// clang-format on

}  // namespace

void query_config(const char* domain, const char* values[kConfigKeyCount]) {
  for (int i = 0; i < kConfigKeyCount; ++i)
    values[i] = mmi_config::query_config_value(domain, kSelections[i].key);
}

void select_commands(const char* const values[kConfigKeyCount]) {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    const selection_row& row = kSelections[i];
    bool matches = values[i] != nullptr && std::strcmp(values[i], row.match) == 0;
    *row.store = matches ? row.if_match : row.otherwise;
  }
}
