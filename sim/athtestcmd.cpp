// athtestcmd -i wlan0 --tx sine|off|tx99 [--txfreq CH --txrate R --tgtpwr P]
// athtestcmd -i wlan0 --rx promis|report --rxfreq CH
//
// The Atheros test tool talks to the ath6kl driver's test interface, which
// exists only while ath6kl_sdio runs in its test mode (testmode=1).
#include <cstdlib>
#include <map>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

const char kUsage[] =
    "usage: athtestcmd -i IFNAME --tx sine|off|tx99 [--txfreq CH --txrate RATE --tgtpwr DBM]\n"
    "       athtestcmd -i IFNAME --rx promis|report --rxfreq CH";

// strtol stops at the first character that is not part of a number, so the text passes only if it
// was consumed to the end: "36" is accepted, "36x" is not. The emptiness check is needed because
// strtol also ends at the terminator for "".
bool channel_number(const std::string& s) {
  char* end = nullptr;
  long ch = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0' && valid_channel(ch);
}

bool number(const std::string& s) {
  char* end = nullptr;
  std::strtol(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0';
}

}  // namespace

int run_athtestcmd(tool_call& c) {
  std::map<std::string, std::string> opt;
  // Flags come in pairs with their values. A flag without a value, or a name that is neither -i
  // nor starts with "--", ends in the usage text; a repeated flag keeps its last value.
  for (size_t i = 0; i < c.args.size(); i += 2) {
    const std::string& name = c.args[i];
    if (i + 1 >= c.args.size() || (name != "-i" && name.compare(0, 2, "--") != 0))
      return fail(c, 1, kUsage);
    opt[name] = c.args[i + 1];
  }
  // Each count is 0 or 1, so equal counts mean that both or neither of --tx and --rx were given.
  if (!opt.count("-i") || opt.count("--tx") == opt.count("--rx")) return fail(c, 1, kUsage);
  const std::string ifname = opt["-i"];
  const std::string driver = ifname == "wlan0" ? wlan0_driver(c.state, c.knobs) : "";
  if (driver.empty()) return fail(c, 1, "athtestcmd: " + ifname + ": No such device");
  if (driver != "ath") return fail(c, 1, "athtestcmd: " + ifname + ": not an ath6kl interface");
  if (!driver_in_test_mode(c.state, c.knobs))
    return fail(c, 1, "athtestcmd: " + ifname + ": Operation not supported");

  if (opt.count("--tx")) {
    const std::string mode = opt["--tx"];
    if (mode == "sine" || mode == "off") {
      // The prefix also covers ath.txfreq and ath.txrate, but not ath.tgtpwr, which is erased
      // separately. The new mode must be stored after this, or it would be erased too.
      c.state.erase_prefix("ath.tx");
      c.state.erase("ath.tgtpwr");
      c.state.set("ath.tx", mode);
      return 0;
    }
    // opt[] yields an empty string for a flag that was not given, and both checks reject that, so
    // tx99 needs all three values.
    if (mode != "tx99" || !channel_number(opt["--txfreq"]) || !number(opt["--txrate"]) ||
        !number(opt["--tgtpwr"]))
      return fail(c, 1, kUsage);
    c.state.set("ath.tx", mode);
    c.state.set("ath.txfreq", opt["--txfreq"]);
    c.state.set("ath.txrate", opt["--txrate"]);
    c.state.set("ath.tgtpwr", opt["--tgtpwr"]);
    return 0;
  }

  const std::string mode = opt["--rx"];
  const std::string channel = opt["--rxfreq"];
  if ((mode != "promis" && mode != "report") || !channel_number(channel)) return fail(c, 1, kUsage);
  if (mode == "promis") {
    c.state.set("ath.rx", "promis");
    c.state.set("ath.rxfreq", channel);
    // Only the start time is kept. A later report works out the packets from the time passed, and
    // a repeated promis starts counting afresh.
    c.state.set_int("ath.rx.since", c.now);
    return 0;
  }
  // A report counts only what the receive test on that channel has seen.
  receive_counts heard;
  // With a start at 1000 ms and a report at 3500 ms, 2500 packets go to received_packets to be
  // split into good and bad. Nothing is written back, so the test runs on and later reports cover
  // a longer time.
  if (c.state.get("ath.rx") == "promis" && c.state.get("ath.rxfreq") == channel)
    heard =
        received_packets(c.knobs, packets_since(0, c.state.get_int("ath.rx.since", c.now), c.now));
  c.out += "RX report on channel " + channel + ":\n";
  c.out += "  total packets: " + std::to_string(heard.good + heard.errors) + "\n";
  c.out += "  good packets: " + std::to_string(heard.good) + "\n";
  c.out += "  CRC errors: " + std::to_string(heard.errors) + "\n";
  return 0;
}

}  // namespace sim
