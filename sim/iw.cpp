// iw [dev] wlan0 scan | iw dev wlan0 link: scan results and the link, in
// iw's layout. Errors come back as iw reports a failed netlink command: the
// text of the errno and an exit status of minus that errno.
#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

// Picks the errno by comparing the text; a reason other than the first two counts as EOPNOTSUPP.
// An exit status holds eight bits, so minus the errno appears as 256 less it: on Linux ENODEV is
// 19, which gives status 237 and "(-19)" in the message.
int command_failed(tool_call& c, const std::string& reason) {
  int err = reason == "No such device"    ? ENODEV
            : reason == "Network is down" ? ENETDOWN
                                          : EOPNOTSUPP;
  return fail(c, 256 - err, "command failed: " + reason + " (-" + std::to_string(err) + ")");
}

int scan(tool_call& c) {
  const char* blocker = scan_blocker(c.state, c.knobs);
  if (blocker != nullptr) return command_failed(c, blocker);
  // The stored flag is taken as it stands; a scan neither checks nor changes the association. An
  // entry is marked when its SSID equals the stored if.essid.
  const bool associated = c.state.get("if.assoc") == "1";
  for (const access_point& ap : visible_access_points(c.state, c.knobs)) {
    char bss[768];
    // snprintf cuts the text at the buffer size, so an overlong SSID shortens the entry instead of
    // overrunning it.
    std::snprintf(bss, sizeof bss,
                  "BSS %s(on wlan0)%s\n"
                  "\tlast seen: 100 ms ago\n"
                  "\tTSF: 0 usec (0d, 00:00:00)\n"
                  "\tfreq: %d\n"
                  "\tbeacon interval: 100 TUs\n"
                  "\tcapability: ESS ShortSlotTime (0x0401)\n"
                  "\tsignal: %d.00 dBm\n"
                  "\tSSID: %s\n"
                  "\tSupported rates: 6.0* 9.0 12.0* 18.0 24.0* 36.0 48.0 54.0 \n"
                  "\tDS Parameter set: channel %d\n",
                  ap.bssid.c_str(),
                  associated && ap.ssid == c.state.get("if.essid") ? " -- associated" : "",
                  ap.freq_mhz, ap.signal_dbm, ap.ssid.c_str(), ap.channel);
    c.out += bss;
  }
  return 0;
}

// Unlike scan, this asks only for a driver, not for an interface that is up. With wlan0 down it
// still succeeds and prints "Not connected.", since ifconfig down erases if.assoc.
int link(tool_call& c) {
  if (wlan0_driver(c.state, c.knobs).empty()) return command_failed(c, "No such device");
  if (c.state.get("if.assoc") == "1") {
    // The flag alone is not enough: the joined access point must also be visible. If SETBAND has
    // since filtered out its band, the loop finds no match and the answer is "Not connected.",
    // still with status 0. With several of the same SSID the first one is shown.
    for (const access_point& ap : visible_access_points(c.state, c.knobs)) {
      if (ap.ssid != c.state.get("if.essid")) continue;
      char text[512];
      std::snprintf(text, sizeof text,
                    "Connected to %s (on wlan0)\n"
                    "\tSSID: %s\n"
                    "\tfreq: %d\n"
                    "\tRX: 1159 bytes (17 packets)\n"
                    "\tTX: 274 bytes (4 packets)\n"
                    "\tsignal: %d dBm\n"
                    "\ttx bitrate: 13.0 MBit/s MCS 8\n\n"
                    "\tbss flags:\tshort-slot-time\n"
                    "\tdtim period:\t2\n"
                    "\tbeacon int:\t100\n",
                    ap.bssid.c_str(), ap.ssid.c_str(), ap.freq_mhz, ap.signal_dbm);
      c.out += text;
      return 0;
    }
  }
  c.out += "Not connected.\n";
  return 0;
}

}  // namespace

int run_iw(tool_call& c) {
  std::vector<std::string> a = c.args;
  // The word "dev" is optional, so it is dropped from a copy and both forms are then matched as
  // two words, interface and command.
  if (!a.empty() && a[0] == "dev") a.erase(a.begin());
  // The interface is checked before the command, so an unknown command on another interface still
  // reports a missing device. Other word counts fall through to the usage text.
  if (a.size() == 2 && a[0] != "wlan0") return command_failed(c, "No such device");
  if (a.size() == 2 && a[1] == "scan") return scan(c);
  if (a.size() == 2 && a[1] == "link") return link(c);
  return fail(c, 1, "Usage:\tiw [options] dev <devname> scan\n\tiw [options] dev <devname> link");
}

}  // namespace sim
