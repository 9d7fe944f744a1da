// One row per request class. The script bodies are the module's own command
// lines and pauses for the request, in the order the module runs them (the
// driver checks the command lines against the module's trace each run), so
// the sum of a body's pauses is the request's floor.
#include "bench/request_classes.h"

#include <cstdio>
#include <iterator>

namespace mmi_bench {

namespace {

// Pauses the requests are bound to make.
constexpr int kRequestEndMs = 500;         // every request: the host's settle time before release
constexpr int kDriverLoadSettleMs = 200;   // WCN load workers: driver load to wlan0
constexpr int kInterfaceUpSettleMs = 100;  // WCN normal-mode load: wlan0 up to ready
constexpr int kJoin5GPauseMs = 500;        // connect 5G: three of these before the settle
constexpr int kAssociationSettleMs = 200;  // connect: before the first check
constexpr int kToolSettleMs = 1000;        // wl and athtestcmd: one second after a sequence

script_step run(const char* command) { return {kRun, command, 0}; }
script_step pause(int ms) { return {kPauseMs, "", ms}; }
script_step say(const char* text) { return {kReply, text, 0}; }

// Ten lines of driver report for "rx 36 report", as the simulated iwpriv's
// output override (its \n are the knob's escapes).
std::string ten_line_report() {
  std::string text = "output.iwpriv=text:wlan0     get_rxpktcnt:4242\\n";
  for (int line = 2; line <= 10; ++line) {
    char row[64];
    std::snprintf(row, sizeof row, "          rx counter %d: 4242\\n", line);
    text += row;
  }
  return text + "@wlan0 get_rxpktcnt";
}

std::vector<request_class> make_classes() {
  const script_step tx_11n_36_ht20[] = {
      run("iwpriv wlan0 tx 0"),
      run("iwpriv wlan0 set_channel 36"),
      run("iwpriv wlan0 ena_chain 2"),
      run("iwpriv wlan0 pwr_cntl_mode 1"),  // no configuration: the open-loop default
      run("iwpriv wlan0 set_txpower 10"),
      run("iwpriv wlan0 set_txrate MCS_SG_72_2_MBPS"),
      run("iwpriv wlan0 tx 1"),
      say("wifi tx test 11n 36 ht20 success!\n"),
      pause(kRequestEndMs),
  };
  const script_step rx_36_on[] = {
      run("iwpriv wlan0 rx 0"),
      run("iwpriv wlan0 set_channel 36"),
      run("iwpriv wlan0 ena_chain 1"),
      run("iwpriv wlan0 clr_rxpktcnt 1"),
      run("iwpriv wlan0 rx 1"),
      say("wifi rx 36 on success!\n"),
      pause(kRequestEndMs),
  };
  const script_step rx_36_report[] = {
      run("iwpriv wlan0 get_rxpktcnt"),
      say("wifi rx 36 report success!\n"),
      pause(kRequestEndMs),
  };
  const script_step state[] = {
      say("wifi scan ap count: "),
      run("iwlist wlan0 scan | grep -c ESSID"),
      say("\n"),
      say("WIFI test success!\n"),
      pause(kRequestEndMs),
  };
  const script_step connect_5g[] = {
      run("iwconfig wlan0 essid 'VontarTest_5G'"),
      pause(kJoin5GPauseMs),
      pause(kJoin5GPauseMs),
      pause(kJoin5GPauseMs),
      pause(kAssociationSettleMs),
      run("iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'"),
      say("WIFI connect softap success!\n"),
      pause(kRequestEndMs),
  };
  const script_step on[] = {
      run("insmod system/lib/modules/wlan.ko"),
      pause(kDriverLoadSettleMs),
      run("ifconfig wlan0 up"),
      pause(kInterfaceUpSettleMs),
      say("WIFI on success!\n"),
      pause(kRequestEndMs),
  };
  const script_step testmode_on_teardown[] = {
      run("rmmod wlan"),
      say("wifi turn off in test mode sucess!\n"),
      run("insmod system/lib/modules/wlan.ko  con_mode=5"),  // two blanks, as the module sends it
      pause(kDriverLoadSettleMs),
      say("wifi testmode on success!\n"),
      pause(kRequestEndMs),
  };
  const script_step bcm_tx_11b_1[] = {
      say("entry 11b 1*****!\n"),
      run("wl down"),
      run("wl mpc 0"),
      run("wl country ALL "),
      run("wl frameburst 1"),
      run("wl scansuppress 1"),
      run("wl band b"),
      run("wl rate 11"),
      run("wl channel 1"),
      run("wl up"),
      run("wl PM 0"),
      run(" wl txpwr1 -o -d 15"),
      run(" wl phy_forcecal 1"),
      run("wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 "),
      pause(kToolSettleMs),
      pause(kRequestEndMs),
  };
  const script_step ath_tx_11b_1[] = {
      say("entry 11b 1*****!\n"),
      run("athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 3 --tgtpwr 15"),
      pause(kToolSettleMs),
      pause(kRequestEndMs),
  };

  auto steps = [](const auto& array) {
    return std::vector<script_step>(std::begin(array), std::end(array));
  };

  // The first measured request of every run is a warm-up and not counted:
  // the first transmit or receive test also turns the test switch on, and
  // the Broadcom and Atheros setup workers are still running behind it.
  // The Broadcom on worker's last command, its scan capture, comes 2 s and
  // its tools' time after "on", about where the warm-up ends: six "state"
  // requests (they run nothing there) give it 3 s more, so it never falls
  // into a measured request on a loaded machine.
  // clang-format off
  std::vector<request_class> rows = {
    {"wcn-tx",        "wcn", "", {}, {"testmode on"}, "tx 11n 36 ht20", {}, 0, "",
                      {}, steps(tx_11n_36_ht20)},
    {"wcn-rx-on",     "wcn", "", {}, {"testmode on"}, "rx 36 on", {}, 0, "",
                      {}, steps(rx_36_on)},
    {"wcn-rx-report", "wcn", "", {ten_line_report()}, {"testmode on", "rx 36 on"}, "rx 36 report", {}, 0, "",
                      {}, steps(rx_36_report)},
    {"wcn-state",     "wcn", "", {}, {"on"}, "state", {}, 0, "",
                      {}, steps(state)},
    {"wcn-connect",   "wcn", "", {"assoc.after=1"}, {"on"}, "connect 5G", {"disconnect"}, 0, "",
                      {run("iwconfig wlan0 essid off")}, steps(connect_5g)},
    {"wcn-on",        "wcn", "", {}, {}, "on", {"off"}, 0, "",
                      {run("rmmod wlan")}, steps(on)},
    {"wcn-testmode",  "wcn", "", {}, {"on"}, "testmode on", {"on"}, 0, "",
                      {run("rmmod wlan"), run("insmod system/lib/modules/wlan.ko"), run("ifconfig wlan0 up")},
                      steps(testmode_on_teardown)},
    {"bcm-tx",        "bcm", "bcm", {"chip=bcm"}, {"on", "state", "state", "state", "state", "state", "state"},
                      "tx 11b 1", {}, 0, "",
                      {}, steps(bcm_tx_11b_1)},
    {"ath-tx",        "ath", "ath", {"chip=ath"}, {"testmode on"}, "tx 11b 1", {}, 0, "",
                      {}, steps(ath_tx_11b_1)},
  };
  // clang-format on

  for (request_class& row : rows) {
    for (const script_step& step : row.body) {
      if (step.kind != kPauseMs) continue;
      row.floor_ms += step.ms;
      row.floor_terms += (row.floor_terms.empty() ? "" : "+") + std::to_string(step.ms);
    }
  }
  return rows;
}

// Single quotes for the shell: nothing inside is read, a quote is spliced.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%03d", ms / 1000, ms % 1000);
  return text;
}

}  // namespace

const std::vector<request_class>& request_classes() {
  static const std::vector<request_class> rows = make_classes();
  return rows;
}

std::vector<std::string> script_commands(const std::vector<script_step>& steps) {
  std::vector<std::string> commands;
  for (const script_step& step : steps)
    if (step.kind == kRun) commands.push_back(step.text);
  return commands;
}

std::string script_text(const std::string& title, const std::vector<script_step>& steps) {
  std::string text = "#!/bin/sh\n# " + title + "\n";
  for (const script_step& step : steps) {
    switch (step.kind) {
      case kRun: text += step.text + "\n"; break;
      case kPauseMs: text += "sleep " + seconds(step.ms) + "\n"; break;
      case kReply: text += "printf '%s' " + shell_quoted(step.text) + "\n"; break;
    }
  }
  return text;
}

}  // namespace mmi_bench
