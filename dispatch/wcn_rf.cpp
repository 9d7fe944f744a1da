// WCN RF tests in the driver's test mode: single carrier, continuous
// transmission per mode, channel and bandwidth, and reception with the
// driver's received-packet report.
#include "dispatch/verbs.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

// Turns the words of an RF test request into a fixed series of driver commands taken from tables.
// wcn_tx and wcn_rx first pass enter_test_mode, which shares the g_iwpriv_ftm_en flag between
// them, and then run the first row that fits the request. Power commands are reached through
// pointers to variables, so a value selected at run time is seen without changing the tables. Exit
// statuses are not looked at: a success reply means the commands were issued, not that the driver
// accepted them.
constexpr char kNotTestMode[] = "wifi is not in testmode, please turn on it first!\n";
constexpr char kTestSwitchOn[] = "iwpriv wlan0 ftm 1";
constexpr char kTxStop[] = "iwpriv wlan0 tx 0";
constexpr char kTxStopped[] = "wifi tx close success!\n";
constexpr char kRxReport[] = "iwpriv wlan0 get_rxpktcnt";

// Fixed power commands, pointed at by the power/rate rows; 11g points at
// the one chosen from the configuration instead.
const char* const kPower15 = "iwpriv wlan0 set_txpower 15";
const char* const kPower12 = "iwpriv wlan0 set_txpower 12";
const char* const kPower10 = "iwpriv wlan0 set_txpower 10";
const char* const kPower14 = "iwpriv wlan0 set_txpower 14";

// The extra level of pointer lets a row name a variable whose command is chosen later. Fixed
// commands go through constants so that both kinds are read the same way.
struct power_rate_row {
  const char* const* power;  // *power null: not selected yet, runs nothing
  const char* rate;
};
// These values index kPowerRates directly, so both lists must keep the same order; a new entry
// goes at the same place in each.
enum power_rate { k11b, k11g, k11n, k11nHt20, k11nHt40, k11a };
// clang-format off
const power_rate_row kPowerRates[] = {
  /* k11b     */ {&kPower15,          "iwpriv wlan0 set_txrate 11B_SHORT_11_MBPS"},
  /* k11g     */ {&g_txpower_11g_cmd, "iwpriv wlan0 set_txrate 11A_54_MBPS"},
  /* k11n     */ {&kPower12,          "iwpriv wlan0 set_txrate MCS_65_MBPS"},
  /* k11nHt20 */ {&kPower10,          "iwpriv wlan0 set_txrate MCS_SG_72_2_MBPS"},
  /* k11nHt40 */ {&kPower10,          "iwpriv wlan0 set_txrate MCS_SG_CB_150_MBPS"},
  /* k11a     */ {&kPower14,          "iwpriv wlan0 set_txrate 11A_54_MBPS"},
};
// clang-format on

struct tx_row {
  const char* mode;
  const char* channel;
  const char* bandwidth;             // null: not read
  const char* const* power_control;  // the band's configured command
  bool no_bonding;                   // the 11a row turns channel bonding off first
  power_rate mode_settings;
  const char* channel_command;
  const char* success;
};
// clang-format off
const tx_row kTxRows[] = {
  {"11b", "1",   nullptr, &g_pwr_cntl_cmd_2g, false, k11b,     "iwpriv wlan0 set_channel 1",   "wifi tx test 11b 1 success!\n"},
  {"11b", "7",   nullptr, &g_pwr_cntl_cmd_2g, false, k11b,     "iwpriv wlan0 set_channel 7",   "wifi tx test 11b 7 success!\n"},
  {"11b", "13",  nullptr, &g_pwr_cntl_cmd_2g, false, k11b,     "iwpriv wlan0 set_channel 13",  "wifi tx test 11b 13 success!\n"},
  {"11g", "1",   nullptr, &g_pwr_cntl_cmd_2g, false, k11g,     "iwpriv wlan0 set_channel 1",   "wifi tx test 11g 1 success!\n"},
  {"11g", "7",   nullptr, &g_pwr_cntl_cmd_2g, false, k11g,     "iwpriv wlan0 set_channel 7",   "wifi tx test 11g 7 success!\n"},
  {"11g", "13",  nullptr, &g_pwr_cntl_cmd_2g, false, k11g,     "iwpriv wlan0 set_channel 13",  "wifi tx test 11g 13 success!\n"},
  {"11n", "1",   nullptr, &g_pwr_cntl_cmd_2g, false, k11n,     "iwpriv wlan0 set_channel 1",   "wifi tx test 11n 1 success!\n"},
  {"11n", "7",   nullptr, &g_pwr_cntl_cmd_2g, false, k11n,     "iwpriv wlan0 set_channel 7",   "wifi tx test 11n 7 success!\n"},
  {"11n", "13",  nullptr, &g_pwr_cntl_cmd_2g, false, k11n,     "iwpriv wlan0 set_channel 13",  "wifi tx test 11n 13 success!\n"},
  {"11n", "36",  "ht20",  &g_pwr_cntl_cmd_5g, false, k11nHt20, "iwpriv wlan0 set_channel 36",  "wifi tx test 11n 36 ht20 success!\n"},
  {"11n", "36",  "ht40",  &g_pwr_cntl_cmd_5g, false, k11nHt40, "iwpriv wlan0 set_channel 36",  "wifi tx test 11n 36 ht40 success!\n"},
  {"11n", "100", "ht20",  &g_pwr_cntl_cmd_5g, false, k11nHt20, "iwpriv wlan0 set_channel 100", "wifi tx test 11n 100 ht20 success!\n"},
  {"11n", "100", "ht40",  &g_pwr_cntl_cmd_5g, false, k11nHt40, "iwpriv wlan0 set_channel 100", "wifi tx test 11n 100 ht40 success!\n"},
  {"11n", "157", "ht20",  &g_pwr_cntl_cmd_5g, false, k11nHt20, "iwpriv wlan0 set_channel 157", "wifi tx test 11n 157 ht20 success!\n"},
  {"11n", "157", "ht40",  &g_pwr_cntl_cmd_5g, false, k11nHt40, "iwpriv wlan0 set_channel 157", "wifi tx test 11n 157 ht40 success!\n"},
  {"11a", "153", nullptr, &g_pwr_cntl_cmd_5g, true,  k11a,     "iwpriv wlan0 set_channel 153", "wifi tx test 11a 153 success!\n"},
};

// Reception is chosen by channel alone; the word after it decides between starting and reporting.
struct rx_row {
  const char* channel;
  const char* channel_command;
  const char* started;
  const char* reported;
};
const rx_row kRxRows[] = {
  {"1",   "iwpriv wlan0 set_channel 1",   "wifi rx 1 on success!\n",   "wifi rx 1 report success!\n"},
  {"7",   "iwpriv wlan0 set_channel 7",   "wifi rx 7 on success!\n",   "wifi rx 7 report success!\n"},
  {"13",  "iwpriv wlan0 set_channel 13",  "wifi rx 13 on success!\n",  "wifi rx 13 report success!\n"},
  {"36",  "iwpriv wlan0 set_channel 36",  "wifi rx 36 on success!\n",  "wifi rx 36 report success!\n"},
  {"100", "iwpriv wlan0 set_channel 100", "wifi rx 100 on success!\n", "wifi rx 100 report success!\n"},
  {"153", "iwpriv wlan0 set_channel 153", "wifi rx 153 on success!\n", "wifi rx 153 report success!\n"},
  {"157", "iwpriv wlan0 set_channel 157", "wifi rx 157 on success!\n", "wifi rx 157 report success!\n"},
};
// clang-format on

// The gate and the test switch come before any argument is looked at.
bool enter_test_mode() {
  if (!isWlanTestModeOn()) {
    fail(kNotTestMode);
    return false;
  }
  // A nonzero flag means the switch was already sent, so repeated tests skip it. It must be back
  // at 0 before the driver can be switched again from here.
  if (g_iwpriv_ftm_en.load(std::memory_order_acquire) == 0) {
    run_command(kTestSwitchOn);
    // Stored after the command has returned, with release order, so a thread that loads 1 with
    // acquire knows the switch command has finished.
    g_iwpriv_ftm_en.store(1, std::memory_order_release);
  }
  return true;
}

// "tx 11n 36 ht40" passes over the ht20 row and stops at the ht40 one. "tx 11n 1 ht40" matches as
// well, because that row's null bandwidth leaves word 4 unread.
bool tx_row_matches(const tx_row& row, const request_params* request) {
  return word_is(request, 2, row.mode) && word_is(request, 3, row.channel) &&
         (row.bandwidth == nullptr || word_is(request, 4, row.bandwidth));
}

// Each transmission stops the last one first, then sets up and starts.
void transmit(const tx_row& row) {
  // For 11g the index is 1, so power points at g_txpower_11g_cmd and the rate command is the 54
  // Mbps one.
  const power_rate_row& settings = kPowerRates[row.mode_settings];
  run_command(kTxStop);
  if (row.no_bonding) run_command("iwpriv wlan0 set_cb 0");
  run_command(row.channel_command);
  run_command("iwpriv wlan0 ena_chain 2");
  run_command(*row.power_control);
  // The variable is read now, not when the table was built. While it is null run_command does
  // nothing, and the sequence goes on with the driver's power left as it was.
  run_command(*settings.power);
  run_command(settings.rate);
  // Starting comes last, so that channel, chain, power and rate commands have all been issued
  // before anything is sent.
  run_command("iwpriv wlan0 tx 1");
  reply(row.success);
}

// Each reception stops the last one and clears the count before counting.
void receive(const rx_row& row) {
  run_command("iwpriv wlan0 rx 0");
  run_command(row.channel_command);
  run_command("iwpriv wlan0 ena_chain 1");
  run_command("iwpriv wlan0 clr_rxpktcnt 1");
  run_command("iwpriv wlan0 rx 1");
  reply(row.started);
}

}  // namespace

// Does not pass enter_test_mode, so neither the gate nor the flag plays a part in this test.
void wcn_nst(const request_params* request, int) { single_carrier(request); }

void wcn_tx(const request_params* request, int) {
  if (!enter_test_mode()) return;
  // Even "off" comes after the gate: outside test mode it is refused, and the stop command is not
  // sent.
  if (word_is(request, 2, "off")) {
    run_command(kTxStop);
    reply(kTxStopped);
    return;
  }
  // A combination without a row, such as "tx 11a 36", falls out of the loop with no transmit
  // command and no reply, although test mode may just have been switched on.
  for (const tx_row& row : kTxRows) {
    if (tx_row_matches(row, request)) {
      transmit(row);
      return;
    }
  }
}

void wcn_rx(const request_params* request, int) {
  if (!enter_test_mode()) return;
  for (const rx_row& row : kRxRows) {
    if (!word_is(request, 2, row.channel)) continue;
    if (word_is(request, 3, "on")) {
      receive(row);
    } else if (word_is(request, 3, "report")) {
      // The output is relayed to the requester piece by piece; exe_rxcmd ignores the buffer and
      // limit, so g_result keeps its contents. The channel is not set here and only selects the
      // reply: "rx 7 report" after "rx 1 on" reads the count gathered on channel 1.
      exe_rxcmd(kRxReport, g_result, kResultLimit);
      reply(row.reported);
    }
    return;
  }
}
