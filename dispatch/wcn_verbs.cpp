// The WCN dispatcher: routing, the mode verbs, and the normal-mode verbs
// (scan count, joining and leaving the factory access point, band).
#include <cstring>

#include "dispatch/verbs.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr char kNotNormalMode[] = "wifi is not in normal mode, please turn on it first!\n";
constexpr char kOpenFailed[] = "WIFI open failed!\n";

constexpr char kScanCountCommand[] = "iwlist wlan0 scan | grep -c ESSID";
constexpr char kScanCountFormat[] = "wifi scan ap count: %s\n";
constexpr char kScanSuccess[] = "WIFI test success!\n";
constexpr char kScanFailed[] = "WIFI test failed!\n";
constexpr int kScanCountLimit = 3;

constexpr char kConnectSuccess[] = "WIFI connect softap success!\n";
constexpr char kConnectFailed[] = "WIFI connect softap failed!\n";
constexpr int kAssociationLimit = 2;
constexpr int kAssociationAttempts = 5;
constexpr int kAssociationSettleMs = 200;  // before the first check, on either band
constexpr int kAssociationRetryMs = 100;   // after each check that failed

constexpr char kLeaveCommand[] = "iwconfig wlan0 essid off";
constexpr char kDisconnectSuccess[] = "WIFI disconnect softap success!\n";

constexpr char kSetbandInvalid[] = "WIFI setband failed with invalid argument!\n";

// A driver that reports the ESSID as soon as it is set, associated or not,
// also says "Not-Associated" until it is: only then is the count taken.
// clang-format off
struct band_row {
  const char* band;
  const char* select;
  int settle_pauses;  // the access point needs time to answer the join
  int settle_ms;
  const char* check;
};
const band_row kBands[] = {
  {"5G",   "iwconfig wlan0 essid 'VontarTest_5G'",   3, 500,
           "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'"},
  {"2.4G", "iwconfig wlan0 essid 'VontarTest_2.4G'", 1, 400,
           "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c VontarTest_2.4G"},
};

struct setband_row {
  const char* band;
  const char* command;
  const char* success;
};
const setband_row kSetbands[] = {
  {"auto", "iwpriv wlan0 SETBAND 0", "WIFI setband auto success!\n"},
  {"5G",   "iwpriv wlan0 SETBAND 1", "WIFI setband 5G success!\n"},
  {"2.4G", "iwpriv wlan0 SETBAND 2", "WIFI setband 2.4G success!\n"},
};
// clang-format on

bool normal_mode_gate() {
  if (isWlanOn()) return true;
  reply(kNotNormalMode);
  fail(kOpenFailed);
  return false;
}

void verb_on(const request_params*, int version) { wlanNormalModeOnorOff(version, true); }
void verb_off(const request_params*, int version) { wlanNormalModeOnorOff(version, false); }

void verb_testmode(const request_params* request, int version) {
  if (word_is(request, 2, "on"))
    wlanTestModeOnorOff(version, true);
  else if (word_is(request, 2, "off"))
    wlanTestModeOnorOff(version, false);
}

void verb_state(const request_params*, int) {
  char count[kScanCountLimit + 1];
  std::memset(count, 0, sizeof count);
  if (!normal_mode_gate()) return;
  capture(kScanCountCommand, count, sizeof count, kScanCountLimit);
  g_module->send_reply(kScanCountFormat, count);
  // Only a count that starts with a digit other than 0 means access points
  // were seen: an empty or garbled capture is a scan that did not work.
  if (count[0] >= '1' && count[0] <= '9')
    reply(kScanSuccess);
  else
    fail(kScanFailed);
}

void verb_connect(const request_params* request, int) {
  char associated[kAssociationLimit + 1];
  std::memset(associated, 0, sizeof associated);
  if (!normal_mode_gate()) return;
  for (const band_row& band : kBands) {
    if (!word_is(request, 2, band.band)) continue;
    run_command(band.select);
    for (int i = 0; i < band.settle_pauses; ++i) msleep(band.settle_ms);
    msleep(kAssociationSettleMs);
    for (int attempt = 0; attempt < kAssociationAttempts; ++attempt) {
      std::memset(associated, 0, sizeof associated);
      capture(band.check, associated, sizeof associated, kAssociationLimit);
      if (associated[0] == '1') break;
      msleep(kAssociationRetryMs);
    }
    break;
  }
  if (associated[0] == '1')
    reply(kConnectSuccess);
  else
    fail(kConnectFailed);
}

void verb_disconnect(const request_params*, int) {
  if (isWlanOn()) run_command(kLeaveCommand);
  reply(kDisconnectSuccess);
}

void verb_setband(const request_params* request, int) {
  if (!normal_mode_gate()) return;
  for (const setband_row& row : kSetbands) {
    if (word_is(request, 2, row.band)) {
      run_command(row.command);
      reply(row.success);
      return;
    }
  }
  fail(kSetbandInvalid);
}

// clang-format off
const route_row kRoutes[] = {
  {"on",         verb_on},
  {"state",      verb_state},
  {"connect",    verb_connect},
  {"disconnect", verb_disconnect},
  {"setband",    verb_setband},
  {"off",        verb_off},
  {"testmode",   verb_testmode},
  {"nst",        wcn_nst},
  {"tx",         wcn_tx},
  {"rx",         wcn_rx},
};
// clang-format on

void route(const request_params* request, int version) { route_verb(kRoutes, request, version); }

}  // namespace

int wcntest(int version) { return run_request(route, version); }
