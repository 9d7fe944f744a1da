// Module-wide state. It lives as long as the library stays loaded.
#include "module/internal.h"
#include "module/mmi_wifi.h"

mmi_module* g_module = nullptr;
char g_result[kResultSize];
sem_t g_sem;
std::atomic<int> g_retval{0};

const char* g_pwr_cntl_cmd_2g = nullptr;
const char* g_pwr_cntl_cmd_5g = nullptr;
const char* g_txpower_11g_cmd = nullptr;
