// The Broadcom dispatcher: bcmdhd driver and its wl tool. Workers start
// without being waited for; RF tests run wl sequences with fixed pauses.
// The verdict is never touched: outcomes are told in the replies.
#include <unistd.h>

#include "dispatch/verbs.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr unsigned kToolSettleS = 1;  // wl needs a second to apply a sequence

struct mode_row {
  const char* mode;
  const char* rate;
  const char* power;  // these begin with a blank, as phones have always sent them
  bool short_guard;   // 11n adds "wl sgi_tx 1"
};
// clang-format off
const mode_row kModes[] = {
  {"11b", "wl rate 11",          " wl txpwr1 -o -d 15", false},
  {"11g", "wl rate 54",          " wl txpwr1 -o -d 12", false},
  {"11n", "wl nrate -m 7 -s 0",  " wl txpwr1 -o -d 11", true},
};

struct tx_row {
  const char* mode;
  const char* channel;
  const char* announce;  // reply before the commands, or null
  const char* channel_command;
};
const tx_row kTxRows[] = {
  {"11b", "1",  "entry 11b 1*****!\n", "wl channel 1"},
  {"11b", "7",  nullptr,               "wl channel 7"},
  {"11b", "13", nullptr,               "wl channel 13"},
  {"11g", "1",  nullptr,               "wl channel 1"},
  {"11g", "7",  nullptr,               "wl channel 7"},
  {"11g", "13", nullptr,               "wl channel 13"},
  {"11n", "1",  nullptr,               "wl channel 1"},
  {"11n", "7",  nullptr,               "wl channel 7"},
  {"11n", "13", nullptr,               "wl channel 13"},
};

struct rx_row {
  const char* channel;
  const char* channel_command;
  int closing_pause_s;  // after the second counters read; differs per channel, kept as it is
};
const rx_row kRxRows[] = {
  {"1",  "wl channel 1",  0},
  {"7",  "wl channel 7",  1},
  {"13", "wl channel 13", 2},
};
// clang-format on

void transmit(const mode_row& mode, const tx_row& row) {
  run_command("wl down");
  run_command("wl mpc 0");
  run_command("wl country ALL ");  // trailing blank kept
  run_command("wl frameburst 1");
  run_command("wl scansuppress 1");
  run_command("wl band b");
  run_command(mode.rate);
  run_command(row.channel_command);
  run_command("wl up");
  run_command("wl PM 0");
  if (mode.short_guard) run_command("wl sgi_tx 1");
  run_command(mode.power);
  run_command(" wl phy_forcecal 1");                                // leading blank kept
  run_command("wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 ");  // trailing blank kept
  sleep(kToolSettleS);
}

// The counters are read twice around a pause; their output goes to the
// process's own standard output, not to the requester.
void receive(const rx_row& row) {
  run_command("wl mpc 0");
  run_command("wl up");
  run_command("wl PM 0");
  run_command("wl band b");
  run_command(row.channel_command);
  run_command("wl pkteng_start 00:11:22:33:44:55 rx");
  run_command("wl counters");
  sleep(kToolSettleS);
  run_command("wl counters");
  for (int i = 0; i < row.closing_pause_s; ++i) sleep(1);
}

void verb_tx(const request_params* request) {
  if (word_is(request, 2, "off")) {
    reply("turn off wifi tx!\n");
    run_command("wl pkteng_stop tx");
    sleep(kToolSettleS);
    return;
  }
  for (const tx_row& row : kTxRows) {
    if (!word_is(request, 2, row.mode) || !word_is(request, 3, row.channel)) continue;
    if (row.announce != nullptr) reply(row.announce);
    for (const mode_row& mode : kModes)
      if (word_is(request, 2, mode.mode)) transmit(mode, row);
    return;
  }
}

void verb_rx(const request_params* request) {
  for (const rx_row& row : kRxRows) {
    if (!word_is(request, 2, row.channel)) continue;
    if (word_is(request, 3, "on")) {
      receive(row);
    } else if (word_is(request, 3, "report")) {
      exe_rxcmd("wl counters", g_result, kResultLimit);
      sleep(kToolSettleS);
    }
    return;
  }
}

const chip_family kBcmFamily = {turn_on_bcm_wifi, turn_on_bcm_wifi_testmode, turn_off_bcm_wifi,
                                verb_tx, verb_rx};

void route(const request_params* request, int) { route_family(kBcmFamily, request); }

}  // namespace

int bcmtest() { return run_request(route, 0); }
