// Driver workers: each brings one chipset family's driver into one state
// by a fixed list of commands and pauses, then records the state. They run
// in threads of their own and never reply; command results are not looked
// at, so a flag records that the sequence ran, not that it succeeded.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

enum step_kind {
  kRun,          // command line through the shell
  kPauseMs,      // msleep(amount)
  kPauseS,       // sleep(amount)
  kCaptureScan,  // command output appended to g_result
  kEmptyResult,  // forget the captured scan
  kSetFlag,      // flag = amount, with release ordering
  kEnd,
};

struct worker_step {
  step_kind kind;
  const char* command;
  int amount;
  std::atomic<int>* flag;
};

constexpr char kPthreadError[] = "Create pthread error!";

void run_steps(const worker_step* steps) {
  for (const worker_step* step = steps; step->kind != kEnd; ++step) {
    switch (step->kind) {
      case kRun: run_command(step->command); break;
      case kPauseMs: msleep(step->amount); break;
      case kPauseS: sleep(static_cast<unsigned>(step->amount)); break;
      case kCaptureScan: exe_cmd(step->command, g_result, kResultLimit); break;
      case kEmptyResult: clear_result(); break;
      case kSetFlag: step->flag->store(step->amount, std::memory_order_release); break;
      case kEnd: break;
    }
  }
}

// clang-format off
#define RUN(command) {kRun, command, 0, nullptr}
#define PAUSE_MS(ms) {kPauseMs, nullptr, ms, nullptr}
#define PAUSE_S(s) {kPauseS, nullptr, s, nullptr}
#define CAPTURE_SCAN(command) {kCaptureScan, command, 0, nullptr}
#define EMPTY_RESULT {kEmptyResult, nullptr, 0, nullptr}
#define SET(flag, value) {kSetFlag, nullptr, value, &flag}
#define END {kEnd, nullptr, 0, nullptr}
// clang-format on

// The driver settles 200 ms after loading before wlan0 can be configured,
// and 100 ms after wlan0 comes up. The Broadcom and Atheros tools need 1 s.
// Unloads clear the test switch flag too: the driver's test switch goes
// with the driver, and the next test-mode period must turn it on again.
// They clear it before the mode flags, so a switch that sees the mode flags
// clear cannot have this store land in the next test-mode period.
// clang-format off
const worker_step kPrimaOn[] = {
  RUN("insmod system/lib/modules/prima/cfg80211.ko"),
  RUN("insmod system/lib/modules/prima/prima_wlan.ko"),
  PAUSE_MS(200),
  RUN("ifconfig wlan0 up"),
  PAUSE_MS(100),
  SET(g_wifi_normal_en, 1), END};
const worker_step kProntoOn[] = {
  RUN("insmod system/lib/modules/wlan.ko"),
  PAUSE_MS(200),
  RUN("ifconfig wlan0 up"),
  PAUSE_MS(100),
  SET(g_wifi_normal_en, 1), END};
const worker_step kPrimaTestMode[] = {
  RUN("insmod system/lib/modules/prima/cfg80211.ko"),
  RUN("insmod system/lib/modules/prima/prima_wlan.ko con_mode=5"),
  PAUSE_MS(200),
  SET(g_wifi_testmode_en, 1), END};
const worker_step kProntoTestMode[] = {
  RUN("insmod system/lib/modules/wlan.ko  con_mode=5"),  // two blanks, as phones have it
  PAUSE_MS(200),
  SET(g_wifi_testmode_en, 1), END};
const worker_step kPrimaOff[] = {
  EMPTY_RESULT,
  RUN("rmmod wlan"),
  RUN("rmmod cfg80211"),
  SET(g_iwpriv_ftm_en, 0), SET(g_wifi_normal_en, 0), SET(g_wifi_testmode_en, 0), END};
const worker_step kProntoOff[] = {
  EMPTY_RESULT,
  RUN("rmmod wlan"),
  SET(g_iwpriv_ftm_en, 0), SET(g_wifi_normal_en, 0), SET(g_wifi_testmode_en, 0), END};
const worker_step kBcmOn[] = {
  RUN("ifconfig wlan0 up"),
  PAUSE_S(1),
  RUN("wl scan"),
  PAUSE_S(1),
  CAPTURE_SCAN("wl scanresults"), END};
const worker_step kBcmTestMode[] = {
  RUN("ifconfig wlan0 down"),
  PAUSE_S(1),
  RUN("echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/module/bcmdhd/parameters/firmware_path"),
  PAUSE_S(1),
  RUN("ifconfig wlan0 up"),
  PAUSE_S(1), END};
const worker_step kBcmOff[] = {
  EMPTY_RESULT,
  RUN("ifconfig wlan0 down"),
  SET(g_wifi_normal_en, 0), END};
const worker_step kAthOn[] = {
  RUN("insmod system/lib/modules/ath6kl/cfg80211.ko"),
  RUN("insmod system/lib/modules/ath6kl/ath6kl_sdio.ko"),
  PAUSE_S(1),
  RUN("ifconfig wlan0 up"),
  PAUSE_S(1),
  CAPTURE_SCAN("iw wlan0 scan"), END};
const worker_step kAthTestMode[] = {
  RUN("insmod system/lib/modules/ath6kl/cfg80211.ko"),
  RUN("insmod system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1"),
  PAUSE_S(1), END};
// The ath6kl driver registers as "ath6kl_sdio"; "wlan" stays for builds
// that name it so. Removing an absent module is harmless.
const worker_step kAthOff[] = {
  EMPTY_RESULT,
  RUN("rmmod wlan"),
  RUN("rmmod ath6kl_sdio"),
  RUN("rmmod cfg80211"),
  SET(g_wifi_normal_en, 0), END};
// clang-format on

}  // namespace

void* turn_on_wcn_prima_wifi(void*) {
  run_steps(kPrimaOn);
  return nullptr;
}
void* turn_on_wcn_pronto_wifi(void*) {
  run_steps(kProntoOn);
  return nullptr;
}
void* turn_on_wcn_prima_wifi_testmode(void*) {
  run_steps(kPrimaTestMode);
  return nullptr;
}
void* turn_on_wcn_pronto_wifi_testmode(void*) {
  run_steps(kProntoTestMode);
  return nullptr;
}
void* turn_off_prima_wifi(void*) {
  run_steps(kPrimaOff);
  return nullptr;
}
void* turn_off_pronto_wifi(void*) {
  run_steps(kProntoOff);
  return nullptr;
}
void* turn_on_bcm_wifi(void*) {
  run_steps(kBcmOn);
  return nullptr;
}
void* turn_on_bcm_wifi_testmode(void*) {
  run_steps(kBcmTestMode);
  return nullptr;
}
void* turn_off_bcm_wifi(void*) {
  run_steps(kBcmOff);
  return nullptr;
}
void* turn_on_ath_wifi(void*) {
  run_steps(kAthOn);
  return nullptr;
}
void* turn_on_ath_wifi_testmode(void*) {
  run_steps(kAthTestMode);
  return nullptr;
}
void* turn_off_wifi(void*) {
  run_steps(kAthOff);
  return nullptr;
}

bool start_worker(void* (*worker)(void*)) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, worker, nullptr) != 0) return false;
  pthread_detach(thread);  // nothing waits for a worker but through the flags
  return true;
}

void start_failure(const char* reply_text) {
  std::puts(kPthreadError);
  if (reply_text != nullptr) reply(reply_text);
  std::exit(1);
}
