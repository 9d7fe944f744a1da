// Verbs that several chipset families answer alike.
#include <unistd.h>

#include <cstring>

#include "dispatch/verbs.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

// Answers a request by its words: word 1 picks the verb, later words are its arguments. A
// dispatcher either brings its own table of handlers or passes a chip_family, whose power, state
// and test-mode verbs are carried out here while tx and rx go to the family's own functions. Power
// and test-mode work is handed to workers, so those replies do not report how it ended.
constexpr char kSingleCarrierEntry[] = "entry single carrier wave testmode!\n";
constexpr char kSingleCarrierCommand[] = "athtestcmd -i wlan0 --tx sine";
constexpr unsigned kToolSettleS = 1;  // the test tools need a second to take effect

constexpr char kOnSuccess[] = "WIFI on success!\n";
constexpr char kOffSuccess[] = "WIFI off success!\n";
constexpr char kOffStartFailed[] = "WIFI disconnect failed!\n";
constexpr char kTestModeOn[] = "Turn on wifi testmode!\n";
constexpr char kTestModeOff[] = "Turn off wifi testmode!\n";
constexpr char kStateScanned[] = "WIFI test success!\n";
constexpr char kStateNoScan[] = "WIFI test failed!\n";
constexpr char kStateOff[] = "WIFI open failed!\n";

}  // namespace

void dispatch_by_verb(const route_row* routes, int count, const request_params* request,
                      int version) {
  const char* verb = request_word(request, 1);
  // strcmp must not be given null, so a request without a verb ends here, as silent as an unknown
  // one.
  if (verb == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(verb, routes[i].keyword) == 0) {
      routes[i].handler(request, version);
      return;
    }
  }
}

void single_carrier(const request_params* request) {
  if (!word_is(request, 2, "on")) return;
  // Sent before the command runs, so it announces the attempt; run_command drops the exit status.
  reply(kSingleCarrierEntry);
  run_command(kSingleCarrierCommand);
  sleep(kToolSettleS);
}

namespace {

// The radio counts as on as soon as its worker is started; "state" tells
// whether the worker's scan has found anything yet.
void family_on(const chip_family& family) {
  bool started = start_worker(family.on);
  g_wifi_normal_en.store(1, std::memory_order_release);
  if (!started) start_failure(nullptr);
  reply(kOnSuccess);
}

void family_off(const chip_family& family) {
  if (!start_worker(family.off)) start_failure(kOffStartFailed);
  reply(kOffSuccess);
}

void family_test_mode(const chip_family& family, const request_params* request) {
  if (word_is(request, 2, "on")) {
    reply(kTestModeOn);
    if (!start_worker(family.test_mode)) start_failure(nullptr);
  } else if (word_is(request, 2, "off")) {
    reply(kTestModeOff);
    // Leaving test mode starts the same worker as a plain "off", only with another reply.
    if (!start_worker(family.off)) start_failure(nullptr);
  }
}

void family_state() {
  // Text in g_result settles the answer alone. isWlanOn() is asked only when there is none, to
  // tell a radio that is on without scan results from one that is off.
  if (result_has_text())
    reply(kStateScanned);
  else if (isWlanOn())
    reply(kStateNoScan);
  else
    reply(kStateOff);
}

enum family_verb { kOn, kState, kOff, kTestMode, kSingleCarrier, kTransmit, kReceive };
struct family_route {
  const char* keyword;
  family_verb verb;
};
// clang-format off
const family_route kFamilyRoutes[] = {
  {"on",       kOn},
  {"state",    kState},
  {"off",      kOff},
  {"testmode", kTestMode},
  {"nst",      kSingleCarrier},
  {"tx",       kTransmit},
  {"rx",       kReceive},
};
// clang-format on

}  // namespace

void route_family(const chip_family& family, const request_params* request) {
  // For "tx 11b 1", word 1 selects kTransmit and family.tx reads the mode and channel itself.
  for (const family_route& route : kFamilyRoutes) {
    if (!word_is(request, 1, route.keyword)) continue;
    switch (route.verb) {
      case kOn: family_on(family); break;
      case kState: family_state(); break;
      case kOff: family_off(family); break;
      case kTestMode: family_test_mode(family, request); break;
      case kSingleCarrier: single_carrier(request); break;
      case kTransmit: family.tx(request); break;
      case kReceive: family.rx(request); break;
    }
    return;
  }
}
