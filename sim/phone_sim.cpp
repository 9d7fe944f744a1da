// phone-sim: the simulated phone's state tool.
//
//   phone-sim init DIR [KEY=VALUE...]   lay out a phone (keeps an existing one), set knobs
//   phone-sim show DIR                  the phone's state, readably
//   phone-sim knob DIR [KEY=VALUE|-KEY...]  set or remove knobs; none: list them
//   phone-sim get DIR KEY               one raw state value (status 1 when unset)
//
// init takes only a new, empty or marked directory; the others want the marker.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/clock_client.h"
#include "sim/knobs.h"
#include "sim/state.h"
#include "sim/tool.h"

namespace sim {

namespace {

const char kUsage[] =
    "usage: phone-sim init DIR [KEY=VALUE...]\n"
    "       phone-sim show DIR\n"
    "       phone-sim knob DIR [KEY=VALUE|-KEY...]\n"
    "       phone-sim get DIR KEY\n";

// Status 2 marks a wrong command line, apart from the 1 that get returns for an unset key.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The running binary's resolved path, which init_phone receives; the bare name stands in when
// /proc cannot be read.
std::string self_exe() {
  char path[PATH_MAX];
  return ::realpath("/proc/self/exe", path) != nullptr ? path : "phone-sim";
}

// Takes no state_lock: the tools replace the state file through write_file_atomic, and nothing
// here writes it back.
key_values load_state(const std::string& dir) {
  std::string text;
  read_file(state_file(dir), &text);
  return key_values::parse(text);
}

std::string on_off(bool b) { return b ? "on" : "off"; }

std::string modules_text(const key_values& st) {
  std::string o;
  o += "modules:";
  std::vector<std::string> mods = loaded_modules(st);
  if (mods.empty()) o += " none";
  o += "\n";
  for (const std::string& m : mods) {
    // The same "mod.NAME." prefix under which run_insmod stores a module's file and parameters.
    std::string k = "mod." + m + ".";
    std::string params = st.get(k + "params");
    o += "  " + m + "  from " + st.get(k + "file") + (params.empty() ? "" : "  params " + params) +
         "\n";
  }
  return o;
}

std::string wlan0_text(const key_values& st, const key_values& knobs, const std::string& driver) {
  if (driver.empty()) return "wlan0: absent\n";
  // bcmdhd has no test-mode parameter: its test mode is the firmware it booted.
  std::string mode = driver_in_test_mode(st, knobs) ? "test mode" : "normal mode";
  // Judged by the firmware copied into the state when ifconfig brought wlan0 up, not by the
  // current firmware path, which may have changed since.
  if (driver == "bcm")
    mode = st.get("wl.firmware").find("mfgtest") != std::string::npos ? "test firmware"
                                                                      : "normal firmware";
  std::string o = "wlan0: " + std::string(wlan0_up(st) ? "up" : "down") + ", driver " + driver +
                  ", " + mode + "\n";
  if (!st.has("if.essid")) return o + "  essid: off\n";
  return o + "  essid: " + st.get("if.essid") + ", " +
         (st.get("if.assoc") == "1" ? "associated" : "not associated") + " after " +
         st.get("if.checks", "0") + " checks\n";
}

std::string wcn_text(const key_values& st, const key_values& knobs, long long now) {
  static const char* const kBands[] = {"auto", "5G", "2.4G"};
  const long band = st.get_int("wcn.band", 0);
  // The range check guards the array index: 1 prints 5G, while 3 or -1 prints "?".
  std::string o =
      "  band (SETBAND): " + std::string(band >= 0 && band <= 2 ? kBands[band] : "?") + "\n";
  if (driver_in_test_mode(st, knobs)) {
    o += "wcn test switch (ftm): " + on_off(st.get("wcn.ftm") == "1") + "\n";
    o += "  tx: " + on_off(st.get("wcn.tx") == "1") + "  channel: " + st.get("wcn.channel", "-") +
         "  cb: " + st.get("wcn.cb", "-") + "  chain: " + st.get("wcn.chain", "-") +
         "  pwr_cntl_mode: " + st.get("wcn.pwr_cntl_mode", "-") +
         "  txpower: " + st.get("wcn.txpower", "-") + "  txrate: " + st.get("wcn.txrate", "-") +
         "\n";
    long long count = st.get_int("wcn.rx.count", 0);
    // While the receiver runs, wcn.rx.count holds only the base, so packets_since works out the
    // current figure from the start time. A missing start time defaults to now, which leaves no
    // elapsed time to count.
    if (st.get("wcn.rx") == "1") count = packets_since(count, st.get_int("wcn.rx.since", now), now);
    o += "  rx: " + on_off(st.get("wcn.rx") == "1") + "  rx packets: " + std::to_string(count) +
         "\n";
  }
  return o;
}

std::string bcm_text(const key_values& st) {
  std::string o;
  o += "wl: radio " + std::string(st.get("wl.up") == "1" ? "up" : "down") +
       ", firmware booted: " + st.get("wl.firmware", "none") + "\n";
  std::string settings;
  // Fixed order, whatever order the settings were made in, and only those present in the state;
  // with none set the whole line is left out.
  for (const char* s : {"mpc", "country", "frameburst", "scansuppress", "band", "rate", "nrate",
                        "channel", "PM", "sgi_tx", "txpwr1", "phy_forcecal"}) {
    if (st.has(std::string("wl.") + s))
      settings += std::string("  ") + s + " " + st.get(std::string("wl.") + s);
  }
  if (!settings.empty()) o += " " + settings + "\n";
  o += "  pkteng: " + st.get("wl.pkteng", "off") +
       (st.has("wl.pkteng.args") ? " (" + st.get("wl.pkteng.args") + ")" : "") +
       "  scanned: " + (st.get("wl.scanned") == "1" ? "yes" : "no") + "\n";
  return o;
}

std::string ath_text(const key_values& st, long long now) {
  std::string o;
  o += "ath: tx " + st.get("ath.tx", "off");
  if (st.get("ath.tx") == "tx99")
    o += " (txfreq " + st.get("ath.txfreq") + " txrate " + st.get("ath.txrate") + " tgtpwr " +
         st.get("ath.tgtpwr") + ")";
  o += "  rx " + st.get("ath.rx", "off");
  // The count starts from 0 here, as no stored base is read for this driver, and it is worked out
  // only in promis mode.
  if (st.get("ath.rx") == "promis")
    o += " on " + st.get("ath.rxfreq") + " (" +
         std::to_string(packets_since(0, st.get_int("ath.rx.since", now), now)) + " packets)";
  o += "\n";
  return o;
}

std::string phone_text(const std::string& dir, const key_values& st, const key_values& knobs) {
  std::string o;
  std::string fw;
  read_file(firmware_file(dir), &fw);
  o += "firmware path: " + fw +
       (st.get("session.firmware_view") == "1"
            ? "  (writes observed through the session's private mount)"
            : "  (writes not observed here: only the command text is checked)") +
       "\n";

  std::vector<access_point> aps = access_points_in_range(knobs);
  o += "access points in range: " + std::to_string(aps.size());
  // At most eight names are listed, though the number before them counts all. Ten points print "10
  // (", eight names and ", ...)"; exactly eight close with ")" alone, and none prints just 0.
  for (size_t i = 0; i < aps.size() && i < 8; ++i) o += (i == 0 ? " (" : ", ") + aps[i].ssid;
  if (!aps.empty()) o += aps.size() > 8 ? ", ...)" : ")";
  o += "\n";
  o += "association: after " + knobs.get("assoc.after", "1") + " checks, essid echo " +
       (knob_true(knobs.get("essid.echo", "off")) ? "on" : "off") + "\n";

  std::string calls;
  read_file(calls_file(dir), &calls);
  size_t lines = 0;
  // record_call ends each record with a line feed, so counting those gives the number of calls
  // without parsing the log.
  for (char ch : calls) lines += ch == '\n';
  o += "calls: " + std::to_string(lines) + " (" + calls_file(dir) + ")\n";
  return o;
}

void show(const std::string& dir) {
  const key_values knobs = load_knobs(dir);
  const key_values st = load_state(dir);
  // Read once, so that the figures worked out from elapsed time share one moment. It must be the
  // phone's clock, in whole milliseconds, because tool_main hands the tools their time from the
  // same source and the start times in the state are compared with it.
  const auto now = static_cast<long long>(phone_clock_ms());
  // The driver picks which detail block follows: at most one of the three is printed, and none
  // when wlan0 is absent.
  const std::string driver = wlan0_driver(st, knobs);
  std::string o = "phone: " + dir + "\n";
  // An unset chip knob shows as wcn; the built-in note needs the knob to say bcm.
  o += "chip: " + knobs.get("chip", "wcn") +
       (knobs.get("chip") == "bcm" ? " (bcmdhd built in)" : "") + "\n";
  o += modules_text(st) + wlan0_text(st, knobs, driver);
  if (driver == "wcn") o += wcn_text(st, knobs, now);
  if (driver == "bcm") o += bcm_text(st);
  if (driver == "ath") o += ath_text(st, now);
  o += phone_text(dir, st, knobs);
  std::fputs(o.c_str(), stdout);
}

// store_knobs checks the pairs and takes the state lock itself, so callers pass them on unchecked.
// A refusal returns 2, like a usage error.
int set_knobs(const std::string& dir, const std::vector<std::string>& pairs) {
  std::string error;
  if (store_knobs(dir, pairs, &error)) return 0;
  std::fprintf(stderr, "phone-sim: %s\n", error.c_str());
  return 2;
}

}  // namespace

int phone_sim_main(int argc, char** argv) {
  // Guarantees that argv[1] and argv[2] exist and that argv + 3 does not pass the end; with argc
  // 3, rest is simply empty.
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  const std::string dir = argv[2];
  const std::vector<std::string> rest(argv + 3, argv + argc);
  if (cmd == "init") {
    std::string error;
    // The directory has to be laid out before its knob file can be written. If a knob is then
    // refused, the status is 2 but the phone stays, and the knobs can be set again with the knob
    // command.
    if (!init_phone(dir, self_exe(), &error)) {
      std::fprintf(stderr, "phone-sim: %s\n", error.c_str());
      return 1;
    }
    return rest.empty() ? 0 : set_knobs(dir, rest);
  }
  // Comes after init, which must accept a directory without the marker, and before every other
  // command. An unknown command on an unmarked directory therefore reports the directory, with
  // status 1, rather than the usage.
  if (!is_phone(dir)) {
    std::fprintf(stderr, "phone-sim: %s is not a simulated phone (run phone-sim init first)\n",
                 dir.c_str());
    return 1;
  }
  if (cmd == "show" && rest.empty()) {
    show(dir);
    return 0;
  }
  if (cmd == "knob") {
    if (!rest.empty()) return set_knobs(dir, rest);
    // Lists the merged knobs, so an override from the environment appears here even though the
    // knob file does not hold it.
    std::fputs(load_knobs(dir).serialise().c_str(), stdout);
    return 0;
  }
  if (cmd == "get" && rest.size() == 1) {
    key_values st = load_state(dir);
    // An unset key prints nothing and returns 1, which lets a script tell it from a key stored
    // with an empty value, printed as a blank line with status 0.
    if (!st.has(rest[0])) return 1;
    std::printf("%s\n", st.get(rest[0]).c_str());
    return 0;
  }
  // Also reached by show with extra arguments and by get without exactly one key.
  return usage();
}

}  // namespace sim
