// The exported operations and data of mmi_wifi.so, with C++ linkage.
// Everything not declared here is hidden (see module/exports.map).
#pragma once

#include <semaphore.h>

#include <atomic>

#include "host/mmi.h"

#define MMI_EXPORT __attribute__((visibility("default")))

// Registration and entry.
MMI_EXPORT void register_module_wifi();
MMI_EXPORT int wifi_main(mmi_module* module);

// Request dispatchers: WCN (version 0 prima, 1 pronto), Broadcom, Atheros.
MMI_EXPORT int wcntest(int version);
MMI_EXPORT int bcmtest();
MMI_EXPORT int athtest();

// Button callbacks: set the verdict and post the request semaphore.
MMI_EXPORT int btn_cb_pass(mmi_button* button);
MMI_EXPORT int btn_cb_fail(mmi_button* button);

// Command runner.
MMI_EXPORT void exe_cmd(const char* command, char* destination, int limit);
MMI_EXPORT void exe_rxcmd(const char* command, char* destination, int limit);
MMI_EXPORT int msleep(int ms);

// Radio state queries (answer at once) and waits (poll up to about 4 s).
MMI_EXPORT int isWlanOn();
MMI_EXPORT int isWlanTestModeOn();
MMI_EXPORT int isWlanOff();
MMI_EXPORT int waitWlanOn();
MMI_EXPORT int waitWlanTestModeOn();
MMI_EXPORT int waitWlanOff();

// WCN mode switches.
MMI_EXPORT int wlanNormalModeOnorOff(int version, bool on);
MMI_EXPORT int wlanTestModeOnorOff(int version, bool on);

// Driver workers: thread bodies, started with a null argument.
MMI_EXPORT void* turn_on_wcn_prima_wifi(void* unused);
MMI_EXPORT void* turn_on_wcn_pronto_wifi(void* unused);
MMI_EXPORT void* turn_on_wcn_prima_wifi_testmode(void* unused);
MMI_EXPORT void* turn_on_wcn_pronto_wifi_testmode(void* unused);
MMI_EXPORT void* turn_off_prima_wifi(void* unused);
MMI_EXPORT void* turn_off_pronto_wifi(void* unused);
MMI_EXPORT void* turn_on_bcm_wifi(void* unused);
MMI_EXPORT void* turn_on_bcm_wifi_testmode(void* unused);
MMI_EXPORT void* turn_off_bcm_wifi(void* unused);
MMI_EXPORT void* turn_on_ath_wifi(void* unused);
MMI_EXPORT void* turn_on_ath_wifi_testmode(void* unused);
MMI_EXPORT void* turn_off_wifi(void* unused);

// Capture buffer for scan output and its capture limit.
constexpr int kResultSize = 51200;
constexpr int kResultLimit = 49152;

MMI_EXPORT extern mmi_module* g_module;
MMI_EXPORT extern char g_result[kResultSize];
MMI_EXPORT extern sem_t g_sem;
// Written by the button callbacks from other threads while a request runs.
MMI_EXPORT extern std::atomic<int> g_retval;
MMI_EXPORT extern std::atomic<int> g_wifi_normal_en;
MMI_EXPORT extern std::atomic<int> g_wifi_testmode_en;
MMI_EXPORT extern std::atomic<int> g_iwpriv_ftm_en;
