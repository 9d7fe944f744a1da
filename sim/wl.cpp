// wl COMMAND [ARGS]: the Broadcom utility on the bcmdhd phone.
//
// wl reaches the chip only while wlan0 is up (bcmdhd boots the firmware on
// "ifconfig wlan0 up"); otherwise it finds no adapter. "wl down"/"wl up"
// switch the radio inside the firmware; the packet engine and the scan need
// the radio up. Settings are kept under "wl.<command>" as given.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

// Joins the arguments from index from onward with single blanks; the handlers pass 1 to leave out
// the command name. With from past the end the result is empty.
std::string joined(const std::vector<std::string>& args, size_t from) {
  std::string s;
  for (size_t i = from; i < args.size(); ++i) s += (s.empty() ? "" : " ") + args[i];
  return s;
}

// Only a stored "1" counts as up, so a missing key reads as radio down.
bool radio_up(const tool_call& c) { return c.state.get("wl.up") == "1"; }

// The stored count alone is the answer unless the engine is running in this direction; then the
// time since its start is added. With 100 stored, a start at 5000 ms and now at 5250 ms, one frame
// per millisecond gives 350.
long long frames(const tool_call& c, const std::string& dir) {
  long long base = c.state.get_int("wl." + dir + "frame", 0);
  if (c.state.get("wl.pkteng") != dir) return base;
  return packets_since(base, c.state.get_int("wl.pkteng.since", c.now), c.now);
}

// The running count must be stored before the keys are erased, because frames() reads them to work
// it out. With no engine running, dir is empty and no count is written.
void stop_engine(tool_call& c) {
  std::string dir = c.state.get("wl.pkteng");
  if (dir == "tx" || dir == "rx") c.state.set_int("wl." + dir + "frame", frames(c, dir));
  c.state.erase("wl.pkteng");
  c.state.erase("wl.pkteng.since");
  c.state.erase("wl.pkteng.args");
}

int bad_argument(tool_call& c) { return fail(c, 1, "wl: Bad Argument"); }

int wl_down(tool_call& c) {
  // Stopping first banks the frames counted so far, so the counters stand still while the radio is
  // down. A later "wl up" does not restart the engine.
  stop_engine(c);
  c.state.set("wl.up", "0");
  return 0;
}

int wl_up(tool_call& c) {
  c.state.set("wl.up", "1");
  return 0;
}

// mpc, frameburst, scansuppress, PM, sgi_tx, phy_forcecal: one integer.
int wl_integer(tool_call& c) {
  if (c.args.size() != 2) return bad_argument(c);
  char* end = nullptr;
  std::strtol(c.args[1].c_str(), &end, 10);
  // strtol leaves end at the start of an empty string, where it already points at the terminator,
  // so emptiness needs its own test. "12x" is refused because end stops at the x.
  if (c.args[1].empty() || *end != '\0') return bad_argument(c);
  c.state.set("wl." + c.args[0], c.args[1]);
  return 0;
}

// country, band, rate, nrate, txpwr1: kept as given after a light check.
int wl_setting(tool_call& c) {
  if (c.args.size() < 2) return bad_argument(c);
  const std::string& cmd = c.args[0];
  const std::string value = joined(c.args, 1);
  // The whole joined value is compared, so "band a b" is refused as well as an unknown band.
  if (cmd == "band" && value != "a" && value != "b" && value != "auto") return bad_argument(c);
  c.state.set("wl." + cmd, value);
  return 0;
}

int wl_channel(tool_call& c) {
  if (c.args.size() != 2) return bad_argument(c);
  char* end = nullptr;
  long ch = std::strtol(c.args[1].c_str(), &end, 10);
  if (*end != '\0' || !valid_channel(ch)) return fail(c, 1, "wl: Bad Channel");
  c.state.set("wl.channel", c.args[1]);
  return 0;
}

int wl_pkteng_start(tool_call& c) {
  if (c.args.size() < 3 || (c.args[2] != "tx" && c.args[2] != "rx")) return bad_argument(c);
  if (!radio_up(c)) return fail(c, 1, "wl: Not Up");
  // A start over a running engine banks the old count first; overwriting the start time alone
  // would lose those frames. Counts therefore add up over successive runs.
  stop_engine(c);
  c.state.set("wl.pkteng", c.args[2]);
  c.state.set_int("wl.pkteng.since", c.now);
  c.state.set("wl.pkteng.args", joined(c.args, 1));
  return 0;
}

int wl_pkteng_stop(tool_call& c) {
  if (c.args.size() != 2 || (c.args[1] != "tx" && c.args[1] != "rx")) return bad_argument(c);
  // Stopping the direction that is not running changes nothing and still succeeds.
  if (c.state.get("wl.pkteng") == c.args[1]) stop_engine(c);
  return 0;
}

int wl_counters(tool_call& c) {
  const long long tx = frames(c, "tx");
  // Reading the counters leaves a running engine untouched. With 90 good and 10 bad packets,
  // rxframe is 100, rxbyte 102400, rxerror 10 and pktengrxducast 90.
  const receive_counts heard = received_packets(c.knobs, frames(c, "rx"));
  const long long rx = heard.good + heard.errors;
  char text[512];
  std::snprintf(text, sizeof text,
                "txframe %lld txbyte %lld txretrans 0 txerror 0 txctl 0 txprshort 0 txserr 0\n"
                "rxframe %lld rxbyte %lld rxerror %lld rxctl 0 rxnobuf 0 rxnondata 0 rxbadds 0\n"
                "rxbadcm 0 rxfragerr 0 rxrunt 0 rxgiant 0 rxnoscb 0 rxbadproto 0 rxbadsrcmac 0\n"
                "pktengrxducast %lld pktengrxdmcast 0\n",
                tx, tx * 1024, rx, rx * 1024, heard.errors, heard.good);
  c.out += text;
  return 0;
}

int wl_scan(tool_call& c) {
  if (!radio_up(c)) return fail(c, 1, "wl: Not Up");
  // Only the fact of a scan is kept; the list is built when scanresults asks for it.
  c.state.set("wl.scanned", "1");
  return 0;
}

int wl_scanresults(tool_call& c) {
  if (c.state.get("wl.scanned") != "1") return 0;  // nothing scanned since the chip booted
  const std::string band = c.state.get("wl.band", "auto");
  for (const access_point& ap : access_points_in_range(c.knobs)) {
    // The band is the one set now, not at scan time: "b" drops 5 GHz access points, "a" keeps only
    // those, and "auto" keeps both.
    if ((band == "b" && five_ghz(ap)) || (band == "a" && !five_ghz(ap))) continue;
    char text[512];
    std::snprintf(text, sizeof text,
                  "SSID: \"%s\"\n"
                  "Mode: Managed\tRSSI: %d dBm\tSNR: 0 dB\tnoise: -92 dBm\tFlags: RSSI on-channel "
                  "\tChannel: %d\n"
                  "BSSID: %s\tCapability: ESS ShortSlot \n"
                  "Supported Rates: [ 6(b) 9 12(b) 18 24(b) 36 48 54 ]\n\n",
                  ap.ssid.c_str(), ap.signal_dbm, ap.channel, ap.bssid.c_str());
    c.out += text;
  }
  return 0;
}

// Handlers get the call with the command name still in args[0], which lets wl_integer and
// wl_setting serve several commands and build each one's key from it.
struct wl_command {
  const char* name;
  int (*run)(tool_call&);
};

// clang-format off
const wl_command kCommands[] = {
  {"down",          wl_down},
  {"up",            wl_up},
  {"mpc",           wl_integer},
  {"country",       wl_setting},
  {"frameburst",    wl_integer},
  {"scansuppress",  wl_integer},
  {"band",          wl_setting},
  {"rate",          wl_setting},
  {"nrate",         wl_setting},
  {"channel",       wl_channel},
  {"PM",            wl_integer},
  {"sgi_tx",        wl_integer},
  {"txpwr1",        wl_setting},
  {"phy_forcecal",  wl_integer},
  {"pkteng_start",  wl_pkteng_start},
  {"pkteng_stop",   wl_pkteng_stop},
  {"counters",      wl_counters},
  {"scan",          wl_scan},
  {"scanresults",   wl_scanresults},
};
// clang-format on

}  // namespace

int run_wl(tool_call& c) {
  // This comes before the argument checks, so even a bare "wl" reports a missing adapter while
  // wlan0 is down.
  if (wlan0_driver(c.state, c.knobs) != "bcm" || !wlan0_up(c.state))
    return fail(c, 1, "wl: wl driver adapter not found");
  if (c.args.empty()) return fail(c, 1, "usage: wl [-a|i <adapter>] <command> [arguments]");
  for (const auto& cmd : kCommands)
    if (c.args[0] == cmd.name) return cmd.run(c);
  return fail(c, 1, "wl: Unsupported");
}

}  // namespace sim
