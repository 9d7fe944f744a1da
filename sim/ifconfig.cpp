// ifconfig wlan0 [up|down]: bring the interface up or down, or show it.
//
// On the Broadcom phone bringing wlan0 up is what boots the chip: bcmdhd
// loads the firmware named by its firmware_path parameter at that moment,
// and taking wlan0 down stops it, forgetting the wl settings.
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

const char kNoDevice[] = "ifconfig: SIOCGIFFLAGS: No such device";

}  // namespace

int run_ifconfig(tool_call& c) {
  if (c.args.empty()) {
    if (wlan0_driver(c.state, c.knobs).empty()) return 0;
    c.args.emplace_back("wlan0");
  }
  if (c.args[0] != "wlan0" || wlan0_driver(c.state, c.knobs).empty()) return fail(c, 1, kNoDevice);
  const bool bcm = wlan0_driver(c.state, c.knobs) == "bcm";

  if (c.args.size() == 1) {
    c.out += "wlan0     Link encap:Ethernet  HWaddr 02:00:00:00:aa:01\n";
    c.out += std::string("          ") + (wlan0_up(c.state) ? "UP " : "") +
             "BROADCAST MULTICAST  MTU:1500  Metric:1\n\n";
    return 0;
  }
  const std::string& what = c.args[1];
  if (what == "up") {
    if (bcm && !wlan0_up(c.state)) {
      std::string firmware;
      read_file(firmware_file(c.dir), &firmware);
      c.state.set("wl.firmware", firmware);
      c.state.set("wl.up", "1");
    }
    c.state.set("if.up", "1");
    return 0;
  }
  if (what == "down") {
    c.state.erase("if.up");
    c.state.erase("if.assoc");
    c.state.erase("if.checks");
    if (bcm) c.state.erase_prefix("wl.");
    return 0;
  }
  return fail(c, 1, "ifconfig: bad argument '" + what + "'");
}

}  // namespace sim
