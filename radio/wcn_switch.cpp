// WCN power-mode switches: start the worker for the wanted mode, wait for
// its flag, and tell the requester how it went. With the pronto driver a
// switch-on first tears the other mode down, and a test-mode switch-off
// first turns the driver's test switch off.
#include <cstddef>

#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr int kPrima = 0;
constexpr int kPronto = 1;

constexpr char kInvalidVersion[] = "Invalid version args!\n";
// "sucess" is the text requesters have always matched; keep it as it is.
constexpr char kTeardownSuccess[] = "wifi turn off in test mode sucess!\n";
constexpr char kTeardownFailed[] = "wifi turn off in test mode failed!\n";
constexpr char kTestSwitchOff[] = "iwpriv wlan0 ftm 0";

struct switch_row {
  int version;
  bool on;
  int (*teardown_if)();  // the other mode's query; null: nothing is torn down
  bool test_switch_off;  // turn the driver's test switch off first
  void* (*worker)(void*);
  int (*wait)();
  const char* success;
  const char* failure;
  const char* start_failure;
};

// clang-format off
const switch_row kNormalMode[] = {
  {kPrima,  true,  nullptr,          false, turn_on_wcn_prima_wifi,  waitWlanOn,  "WIFI on success!\n",  "WIFI on failed!\n",         "WIFI on failed!\n"},
  {kPrima,  false, nullptr,          false, turn_off_prima_wifi,     waitWlanOff, "WIFI off success!\n", "WIFI disconnect failed!\n", "WIFI disconnect failed!\n"},
  {kPronto, true,  isWlanTestModeOn, false, turn_on_wcn_pronto_wifi, waitWlanOn,  "WIFI on success!\n",  "WIFI on failed!\n",         "WIFI on failed!\n"},
  {kPronto, false, nullptr,          false, turn_off_pronto_wifi,    waitWlanOff, "WIFI off success!\n", "WIFI disconnect failed!\n", "WIFI disconnect failed!\n"},
};
const switch_row kTestMode[] = {
  {kPrima,  true,  nullptr,  false, turn_on_wcn_prima_wifi_testmode,  waitWlanTestModeOn, "wifi testmode on success!\n",  "wifi testmode on failed!\n",  "wifi testmode on failed!\n"},
  {kPrima,  false, nullptr,  false, turn_off_prima_wifi,              waitWlanOff,        "wifi testmode off success!\n", "wifi testmode off failed!\n", "wifi testmode off failed!\n"},
  {kPronto, true,  isWlanOn, false, turn_on_wcn_pronto_wifi_testmode, waitWlanTestModeOn, "wifi testmode on success!\n",  "wifi testmode on failed!\n",  "wifi testmode on failed!\n"},
  {kPronto, false, nullptr,  true,  turn_off_pronto_wifi,             waitWlanOff,        "wifi testmode off success!\n", "wifi testmode off failed!\n", "wifi testmode off failed!\n"},
};
// clang-format on

const switch_row* find_row(const switch_row (&rows)[4], int version, bool on) {
  for (const switch_row& row : rows)
    if (row.version == version && row.on == on) return &row;
  return nullptr;
}

// Both drivers wait and reply alike for a given direction.
void finish(const switch_row& row) { reply(row.wait() ? row.success : row.failure); }

int switch_mode(const switch_row (&rows)[4], int version, bool on) {
  const switch_row* row = find_row(rows, version, on);
  if (row == nullptr) {
    reply(kInvalidVersion);
    finish(*find_row(rows, kPronto, on));
    return 0;
  }
  if (row->teardown_if != nullptr && row->teardown_if()) {
    if (!start_worker(turn_off_pronto_wifi)) start_failure(kTeardownFailed);
    if (!waitWlanOff()) {
      finish(*row);  // the other mode would not go: load nothing on top of it
      return 0;
    }
    reply(kTeardownSuccess);
  }
  if (row->test_switch_off && g_iwpriv_ftm_en.load(std::memory_order_acquire) == 1 &&
      isWlanTestModeOn()) {
    run_command(kTestSwitchOff);
    g_iwpriv_ftm_en.store(0, std::memory_order_release);
  }
  if (!start_worker(row->worker)) start_failure(row->start_failure);
  finish(*row);
  return 0;
}

}  // namespace

int wlanNormalModeOnorOff(int version, bool on) { return switch_mode(kNormalMode, version, on); }
int wlanTestModeOnorOff(int version, bool on) { return switch_mode(kTestMode, version, on); }
