// iwpriv wlan0 COMMAND [VALUE]: the WCN driver's private commands.
//
// The factory test commands exist only while the driver runs in its test
// mode (loaded with con_mode=5); apart from the test switch itself ("ftm")
// they also need the test switch on. SETBAND is a normal-mode command.
// Errors print the wireless tools' texts on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

// Test_switch includes the demands of test_mode: run_iwpriv checks the driver's mode first and the
// wcn.ftm switch after it. Normal_mode commands are refused while the driver is in test mode.
enum class mode_needed { normal_mode, test_mode, test_switch };
enum class argument { none, integer, channel, rate };

// Declared ahead because the command table below takes their addresses before they are defined.
int set_ftm(tool_call& c, long value);
int set_tx(tool_call& c, long value);
int set_rx(tool_call& c, long value);
int clear_rx_count(tool_call& c, long value);
int report_rx_count(tool_call& c, long value);

// One row describes a command completely, so a plain setter needs only a new row. When special is
// set, run_iwpriv calls it and does not use key; otherwise key must name the state entry to write.
struct private_command {
  const char* name;
  unsigned ioctl;  // shown in error texts, as the wireless tools do
  mode_needed needs;
  argument arg;
  // Both bounds are inclusive. Rows of the other argument kinds hold 0, 0 here, which is not
  // looked at.
  long min, max;    // for argument::integer
  const char* key;  // state key a plain setter writes
  int (*special)(tool_call&, long);
};

// clang-format off
const private_command kCommands[] = {
  {"ftm",           0x8BE0, mode_needed::test_mode,   argument::integer, 0, 1,  "wcn.ftm",           set_ftm},
  {"tx",            0x8BE1, mode_needed::test_switch, argument::integer, 0, 1,  "wcn.tx",            set_tx},
  {"set_cb",        0x8BE2, mode_needed::test_switch, argument::integer, 0, 3,  "wcn.cb",            nullptr},
  {"set_channel",   0x8BE3, mode_needed::test_switch, argument::channel, 0, 0,  "wcn.channel",       nullptr},
  {"ena_chain",     0x8BE4, mode_needed::test_switch, argument::integer, 0, 2,  "wcn.chain",         nullptr},
  {"pwr_cntl_mode", 0x8BE5, mode_needed::test_switch, argument::integer, 0, 2,  "wcn.pwr_cntl_mode", nullptr},
  {"set_txpower",   0x8BE6, mode_needed::test_switch, argument::integer, 0, 30, "wcn.txpower",       nullptr},
  {"set_txrate",    0x8BE7, mode_needed::test_switch, argument::rate,    0, 0,  "wcn.txrate",        nullptr},
  {"rx",            0x8BE8, mode_needed::test_switch, argument::integer, 0, 1,  "wcn.rx",            set_rx},
  {"clr_rxpktcnt",  0x8BE9, mode_needed::test_switch, argument::integer, 0, 1,  "",                  clear_rx_count},
  {"get_rxpktcnt",  0x8BEA, mode_needed::test_switch, argument::none,    0, 0,  "",                  report_rx_count},
  {"SETBAND",       0x8BEB, mode_needed::normal_mode, argument::integer, 0, 2,  "wcn.band",          nullptr},
};

// Rates are matched by their exact text, including case.
const char* const kRates[] = {
  "11B_LONG_1_MBPS", "11B_LONG_11_MBPS", "11B_SHORT_11_MBPS", "11A_6_MBPS", "11A_54_MBPS",
  "MCS_6_5_MBPS",    "MCS_65_MBPS",      "MCS_SG_72_2_MBPS",  "MCS_CB_13_5_MBPS", "MCS_SG_CB_150_MBPS",
};
// clang-format on

bool parse_long(const std::string& s, long* v) {
  // Without this check an empty argument would pass as 0, because strtol would find the terminator
  // at once. A missing value on the command line arrives here as an empty string.
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

// Prints the ioctl number in hex beside the name, so a refused "tx" reads "tx (8BE1): Operation
// not permitted".
int ioctl_error(tool_call& c, const private_command& cmd, const char* reason) {
  char code[16];
  std::snprintf(code, sizeof code, "%X", cmd.ioctl);
  return fail(c, 255,
              std::string("Interface doesn't accept private ioctl...\n") + cmd.name + " (" + code +
                  "): " + reason);
}

// The stored count holds what earlier runs received; while receiving, the time since the start is
// added to it. A count of 200 and a start 50 ms ago give 250. Once stopped, the stored count is
// the whole answer.
long rx_count(const tool_call& c) {
  long long base = c.state.get_int("wcn.rx.count", 0);
  if (c.state.get("wcn.rx") != "1") return static_cast<long>(base);
  return static_cast<long>(packets_since(base, c.state.get_int("wcn.rx.since", c.now), c.now));
}

void stop_rx(tool_call& c) {
  // The count must be saved first: rx_count needs wcn.rx still at "1" and the start time in place
  // to include the current run.
  c.state.set_int("wcn.rx.count", rx_count(c));
  c.state.erase("wcn.rx.since");
  c.state.set("wcn.rx", "0");
}

// Turning the switch off keeps the receive count, because stop_rx stores it before the test ends.
// Channel, rate and power settings also stay in the state.
int set_ftm(tool_call& c, long value) {
  if (value == 0) {  // leaving the test state stops whatever test ran
    if (c.state.get("wcn.rx") == "1") stop_rx(c);
    c.state.set("wcn.tx", "0");
  }
  c.state.set_int("wcn.ftm", value);
  return 0;
}

int set_tx(tool_call& c, long value) {
  c.state.set_int("wcn.tx", value);
  return 0;
}

int set_rx(tool_call& c, long value) {
  if (value == 0) {
    if (c.state.get("wcn.rx") == "1") stop_rx(c);
    c.state.set("wcn.rx", "0");
  } else if (c.state.get("wcn.rx") != "1") {
    c.state.set("wcn.rx", "1");
    c.state.set_int("wcn.rx.since", c.now);
  }
  return 0;
}

int clear_rx_count(tool_call& c, long value) {
  if (value == 1) {
    c.state.set_int("wcn.rx.count", 0);
    // During reception the start time must move as well, or the packets since the old start would
    // be added again at the next reading. The value 0 is accepted and changes nothing.
    if (c.state.get("wcn.rx") == "1") c.state.set_int("wcn.rx.since", c.now);
  }
  return 0;
}

int report_rx_count(tool_call& c, long) {
  // The count of arrived packets is split into good and bad by received_packets, and the total
  // shown is the sum of both. Reading does not stop or reset the test.
  receive_counts heard = received_packets(c.knobs, rx_count(c));
  c.out += "wlan0     get_rxpktcnt:" + std::to_string(heard.good + heard.errors) + "\n";
  c.out += "          rx crc ok: " + std::to_string(heard.good) +
           "  rx crc error: " + std::to_string(heard.errors) + "\n";
  c.out += "          channel: " + c.state.get("wcn.channel", "none") +
           "  chain: " + c.state.get("wcn.chain", "none") +
           "  receiving: " + (c.state.get("wcn.rx") == "1" ? "on" : "off") + "\n";
  return 0;
}

void list_commands(tool_call& c) {
  c.out += "wlan0     Available private ioctls :\n";
  for (const auto& cmd : kCommands) {
    char line[96];
    std::snprintf(line, sizeof line, "          %-16s (%X) : set %3d int   & get   0      \n",
                  cmd.name, cmd.ioctl, cmd.arg == argument::none ? 0 : 1);
    c.out += line;
  }
  c.out += "\n";
}

// The command's argument is of its kind and in its range; an integer's
// value in *value.
bool argument_fits(const private_command& cmd, const std::string& arg, long* value) {
  // A command without an argument accepts whatever follows it. Only integer and channel fill in
  // *value; a rate leaves it at the caller's 0, which is enough since rates are stored as text.
  switch (cmd.arg) {
    case argument::none: return true;
    case argument::integer: return parse_long(arg, value) && *value >= cmd.min && *value <= cmd.max;
    case argument::channel: return parse_long(arg, value) && valid_channel(*value);
    case argument::rate:
      for (const char* rate : kRates)
        if (arg == rate) return true;
      return false;
  }
  return false;
}

}  // namespace

int run_iwpriv(tool_call& c) {
  if (c.args.empty())
    return fail(c, 255, "Usage: iwpriv interface [private-command [private-arguments]]");
  const std::string driver = c.args[0] == "wlan0" ? wlan0_driver(c.state, c.knobs) : "";
  const std::string name = c.args.size() > 1 ? c.args[1] : "";
  const private_command* cmd = nullptr;
  // The lookup comes before the device check so that the error for a missing device can name the
  // command and its ioctl. An empty name matches no row.
  for (const auto& row : kCommands)
    if (name == row.name) cmd = &row;

  if (driver.empty()) {
    if (cmd == nullptr) return fail(c, 255, c.args[0] + "     no private ioctls.\n");
    return ioctl_error(c, *cmd, "No such device");
  }
  if (driver != "wcn") return fail(c, 255, "wlan0     no private ioctls.\n");
  // The list is printed before the mode checks, so it is available in normal mode and test mode
  // alike.
  if (name.empty()) {
    list_commands(c);
    return 0;
  }
  if (cmd == nullptr) return fail(c, 234, "Invalid command : " + name);

  const bool test_mode = driver_in_test_mode(c.state, c.knobs);
  if (cmd->needs == mode_needed::normal_mode && test_mode)
    return ioctl_error(c, *cmd, "Operation not supported");
  if (cmd->needs != mode_needed::normal_mode && !test_mode)
    return ioctl_error(c, *cmd, "Operation not supported");
  // The "ftm" row asks only for test_mode and so gets past this check; otherwise the switch could
  // never be turned on.
  if (cmd->needs == mode_needed::test_switch && c.state.get("wcn.ftm") != "1")
    return ioctl_error(c, *cmd, "Operation not permitted");

  long value = 0;
  const std::string arg = c.args.size() > 2 ? c.args[2] : "";
  // The argument is checked last, so a bad value in the wrong mode reports the mode and not the
  // value.
  if (!argument_fits(*cmd, arg, &value)) return ioctl_error(c, *cmd, "Invalid argument");
  if (cmd->special != nullptr) return cmd->special(c, value);
  // Stores the argument as typed, not the parsed number. SETBAND takes effect this way:
  // visible_access_points reads wcn.band at the next scan.
  c.state.set(cmd->key, arg);
  return 0;
}

}  // namespace sim
