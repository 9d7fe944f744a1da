// The Atheros dispatcher: ath6kl driver and its athtestcmd test tool.
// Every RF test is one command and a pause; the verdict is never touched.
#include <unistd.h>

#include "dispatch/verbs.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr unsigned kToolSettleS = 1;  // athtestcmd needs a second to take effect

// The channel gives --txfreq; the mode gives --txrate and --tgtpwr.
struct tx_row {
  // Compared with word 2 of the request; the first row whose mode and channel both match wins.
  const char* mode;
  const char* channel;   // null: not read
  const char* announce;  // reply before the command, or null
  const char* command;
};
// clang-format off
const tx_row kTxRows[] = {
  {"off", nullptr, "turn off wifi tx!\n",  "athtestcmd -i wlan0 --tx off"},
  {"11b", "1",     "entry 11b 1*****!\n",  "athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 3 --tgtpwr 15"},
  {"11b", "7",     nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 3 --tgtpwr 15"},
  {"11b", "13",    nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 3 --tgtpwr 15"},
  {"11g", "1",     nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 11 --tgtpwr 13"},
  {"11g", "7",     nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 11 --tgtpwr 13"},
  {"11g", "13",    nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 11 --tgtpwr 13"},
  {"11n", "1",     nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 19 --tgtpwr 12"},
  {"11n", "7",     nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 19 --tgtpwr 12"},
  {"11n", "13",    nullptr,                "athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 19 --tgtpwr 12"},
};

// Both commands for one receive channel: start for "on", report for "report".
struct rx_row {
  const char* channel;
  const char* start;
  const char* report;
};
const rx_row kRxRows[] = {
  {"1",  "athtestcmd -i wlan0 --rx promis --rxfreq 1",  "athtestcmd -i wlan0 --rx report --rxfreq 1"},
  {"7",  "athtestcmd -i wlan0 --rx promis --rxfreq 7",  "athtestcmd -i wlan0 --rx report --rxfreq 7"},
  {"13", "athtestcmd -i wlan0 --rx promis --rxfreq 13", "athtestcmd -i wlan0 --rx report --rxfreq 13"},
};
// clang-format on

void verb_tx(const request_params* request) {
  // For "11g" and "7" the loop passes the 11b rows and 11g channel 1, then runs the command with
  // --txfreq 7 --txrate 11. "off" has a null channel, so it matches whatever word 3 holds. A
  // request that fits no row gets no command, reply or pause.
  for (const tx_row& row : kTxRows) {
    if (!word_is(request, 2, row.mode)) continue;
    if (row.channel != nullptr && !word_is(request, 3, row.channel)) continue;
    if (row.announce != nullptr) reply(row.announce);
    run_command(row.command);
    sleep(kToolSettleS);
    return;
  }
}

// Here the channel is word 2 and the action word 3, unlike tx, where word 2 is the mode.
void verb_rx(const request_params* request) {
  for (const rx_row& row : kRxRows) {
    if (!word_is(request, 2, row.channel)) continue;
    if (word_is(request, 3, "on")) {
      run_command(row.start);
      sleep(kToolSettleS);
    } else if (word_is(request, 3, "report")) {
      // The report goes through exe_rxcmd and not run_command, because its output lines have to be
      // relayed as replies.
      exe_rxcmd(row.report, g_result, kResultLimit);
      sleep(kToolSettleS);
    }
    // Channels are unique in the table, so the search ends here even when word 3 is neither
    // action; nothing is run then.
    return;
  }
}

// The initialisers are positional and must follow the field order of chip_family. verb_tx and
// verb_rx have the same signature, so swapping them could go unnoticed by the compiler.
const chip_family kAthFamily = {turn_on_ath_wifi, turn_on_ath_wifi_testmode, turn_off_wifi, verb_tx,
                                verb_rx};

// The int is there to fit the handler type that run_request takes; this route ignores it, so the 0
// passed below has no effect here.
void route(const request_params* request, int) { route_family(kAthFamily, request); }

}  // namespace

int athtest() { return run_request(route, 0); }
