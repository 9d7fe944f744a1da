// iwconfig wlan0 [essid NAME|off]: join or leave an access point, or show
// the interface in the wireless tools' layout.
//
// Association is not instant: after "essid NAME" the interface becomes
// associated at the assoc.after-th plain "iwconfig wlan0" (each show is one
// check), provided the access point is in sight and wlan0 is up in normal
// mode. Until then the ESSID line shows off/any, or with the knob
// essid.echo on the name that was set, next to "Not-Associated", as drivers
// behind the kernel's wireless-extensions compatibility do. With
// assoc.refuse N the first N joins never associate: a busy line, where a
// request tried again passes.
#include <cstdio>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

constexpr size_t kMaxEssid = 32;  // bytes, as 802.11 allows

const access_point* find_visible(const std::vector<access_point>& aps, const std::string& ssid) {
  for (const access_point& ap : aps)
    if (ap.ssid == ssid) return &ap;
  return nullptr;
}

bool can_associate(const tool_call& c) {
  long refused = c.knobs.get_int("assoc.refuse", 0);
  return c.state.has("if.essid") && c.state.get_int("if.joins", 0) > refused &&
         scan_blocker(c.state, c.knobs) == nullptr &&
         find_visible(visible_access_points(c.state, c.knobs), c.state.get("if.essid")) != nullptr;
}

// -1: never.
long checks_needed(const tool_call& c) {
  std::string v = c.knobs.get("assoc.after", "1");
  if (v == "never") return -1;
  long n = c.knobs.get_int("assoc.after", 1);
  return n < 0 ? -1 : n;
}

void show(tool_call& c) {
  if (c.state.get("if.assoc") == "1" && !can_associate(c)) {
    c.state.erase("if.assoc");  // the access point went out of sight or band
    c.state.set_int("if.checks", 0);
  }
  if (c.state.has("if.essid") && c.state.get("if.assoc") != "1") {
    long checks = c.state.get_int("if.checks", 0) + 1;
    c.state.set_int("if.checks", checks);
    long needed = checks_needed(c);
    if (needed >= 0 && checks >= needed && can_associate(c)) c.state.set("if.assoc", "1");
  }

  const std::vector<access_point> aps = visible_access_points(c.state, c.knobs);
  const access_point* ap =
      c.state.get("if.assoc") == "1" ? find_visible(aps, c.state.get("if.essid")) : nullptr;
  char text[1024];
  if (ap != nullptr) {
    int quality = ap->signal_dbm + 110 > 70 ? 70 : ap->signal_dbm + 110;
    std::snprintf(text, sizeof text,
                  "wlan0     IEEE 802.11  ESSID:\"%s\"  \n"
                  "          Mode:Managed  Frequency:%g GHz  Access Point: %s   \n"
                  "          Bit Rate:13 Mb/s   Tx-Power=23 dBm   \n"
                  "          Retry short limit:7   RTS thr:off   Fragment thr:off\n"
                  "          Encryption key:off\n"
                  "          Power Management:off\n"
                  "          Link Quality=%d/70  Signal level=%d dBm  \n"
                  "          Rx invalid nwid:0  Rx invalid crypt:0  Rx invalid frag:0\n"
                  "          Tx excessive retries:0  Invalid misc:0   Missed beacon:0\n",
                  ap->ssid.c_str(), ap->freq_mhz / 1000.0, ap->bssid.c_str(), quality,
                  ap->signal_dbm);
  } else {
    std::string essid = "off/any";
    if (c.state.has("if.essid") && knob_true(c.knobs.get("essid.echo", "off")))
      essid = "\"" + c.state.get("if.essid") + "\"";
    std::snprintf(text, sizeof text,
                  "wlan0     IEEE 802.11  ESSID:%s  \n"
                  "          Mode:Managed  Access Point: Not-Associated   Tx-Power=23 dBm   \n"
                  "          Retry short limit:7   RTS thr:off   Fragment thr:off\n"
                  "          Encryption key:off\n"
                  "          Power Management:off\n",
                  essid.c_str());
  }
  c.out += text;
}

}  // namespace

int run_iwconfig(tool_call& c) {
  const bool present = !wlan0_driver(c.state, c.knobs).empty();
  if (c.args.empty()) {
    if (present) show(c);
    c.out += "\nlo        no wireless extensions.\n\n";
    return 0;
  }
  const std::string& ifname = c.args[0];
  if (c.args.size() == 1) {
    if (ifname != "wlan0" || !present) return fail(c, 237, ifname + "     No such device\n");
    show(c);
    return 0;
  }
  if (c.args[1] != "essid") return fail(c, 255, "iwconfig: unknown command \"" + c.args[1] + "\"");
  if (c.args.size() < 3) return fail(c, 255, "iwconfig: command \"essid\" needs an argument");
  if (ifname != "wlan0" || !present)
    return fail(c, 255,
                "Error for wireless request \"Set ESSID\" (8B1A) :\n    SET failed on device " +
                    ifname + " ; No such device.");
  const std::string& essid = c.args[2];
  if (essid.size() > kMaxEssid) return fail(c, 255, "iwconfig: Essid too long (max 32)");
  c.state.erase("if.assoc");
  c.state.set_int("if.checks", 0);
  if (essid == "off" || essid == "any") {
    c.state.erase("if.essid");
    return 0;
  }
  c.state.set("if.essid", essid);
  c.state.set_int("if.joins", c.state.get_int("if.joins", 0) + 1);
  if (checks_needed(c) == 0 && can_associate(c)) c.state.set("if.assoc", "1");
  return 0;
}

}  // namespace sim
