// iwlist wlan0 scan: the access points in sight, one cell each, in the
// wireless tools' layout. Each cell has exactly one line with "ESSID", which
// is what a scan count greps for.
#include <cstdio>
#include <string>

#include "sim/tool.h"

namespace sim {

int run_iwlist(tool_call& c) {
  if (c.args.size() < 2)
    return fail(c, 255, "Usage: iwlist [interface] scanning [essid NNN] [last]");
  // The command word is checked before the interface, so a wrong word gives this error even for an
  // interface that does not exist.
  if (c.args[1] != "scan" && c.args[1] != "scanning")
    return fail(c, 255, "iwlist: unknown command `" + c.args[1] + "' (check 'iwlist --help').");
  // Only wlan0 is looked up in the state; other names are treated as missing devices.
  const char* blocker = c.args[0] == "wlan0" ? scan_blocker(c.state, c.knobs) : "No such device";
  if (blocker != nullptr) {
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address. A missing device gets the message without a reason, the other blockers have theirs
    // appended.
    if (std::string(blocker) == "No such device")
      return fail(c, 255, c.args[0] + "     Interface doesn't support scanning.\n");
    return fail(c, 255, c.args[0] + "     Interface doesn't support scanning : " + blocker + "\n");
  }
  std::vector<access_point> aps = visible_access_points(c.state, c.knobs);
  // An empty result is not a failure: the status stays 0, and only the text tells it from a scan
  // that found something.
  if (aps.empty()) {
    c.out += "wlan0     No scan results\n\n";
    return 0;
  }
  c.out += "wlan0     Scan completed :\n";
  for (size_t i = 0; i < aps.size(); ++i) {
    const access_point& ap = aps[i];
    char cell[640];
    // Maps dBm to the 70-point scale by adding 110 and capping at 70: -50 dBm gives 60, while -30
    // dBm would give 80 and is shown as 70.
    int quality = ap.signal_dbm + 110 > 70 ? 70 : ap.signal_dbm + 110;
    std::snprintf(cell, sizeof cell,
                  "          Cell %02zu - Address: %s\n"
                  "                    Frequency:%g GHz (Channel %d)\n"
                  "                    Quality=%d/70  Signal level=%d dBm\n"
                  "                    ESSID:\"%s\"\n"
                  "                    Encryption key:off\n"
                  "                    Bit Rates:6 Mb/s; 9 Mb/s; 12 Mb/s; 18 Mb/s; 24 Mb/s\n"
                  "                              36 Mb/s; 48 Mb/s; 54 Mb/s\n"
                  "                    Mode:Master\n"
                  "                    Extra: Last beacon: 100ms ago\n",
                  i + 1, ap.bssid.c_str(), ap.freq_mhz / 1000.0, ap.channel, quality, ap.signal_dbm,
                  ap.ssid.c_str());
    c.out += cell;
  }
  c.out += "\n";
  return 0;
}

}  // namespace sim
