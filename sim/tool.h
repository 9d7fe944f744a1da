// What every simulated tool gets for one invocation, and the phone model
// shared between the tools (which driver provides wlan0, in which mode).
#pragma once

#include <string>
#include <vector>

#include "sim/knobs.h"
#include "sim/state.h"

namespace sim {

struct tool_call {
  std::string tool;               // argv[0]'s base name
  std::vector<std::string> args;  // argv[1..]
  std::string dir;                // state directory
  const key_values& knobs;
  key_values& state;  // loaded under the lock, saved after the call when changed
  long long now;      // when the handler runs (after any delay), CLOCK_MONOTONIC ms
  std::string out;    // the tool's standard output
  std::string err;    // the tool's standard error
};

// Appends a line to the call's standard error and returns the status.
int fail(tool_call& c, int status, const std::string& message);

// One handler per tool (sim/tool_names.def); each returns the exit status.
#define MMI_SIM_TOOL(name) int run_##name(tool_call& c);
#include "sim/tool_names.def"
#undef MMI_SIM_TOOL

// --- the phone model -------------------------------------------------------
// Loaded modules live under "mod.<name>.*"; the interface under "if.*"; the
// WCN driver's test state under "wcn.*", bcmdhd's under "wl.*", ath6kl's
// under "ath.*". Unloading a driver forgets its keys, as the kernel would.

bool module_loaded(const key_values& state, const std::string& name);
std::vector<std::string> loaded_modules(const key_values& state);

// Which driver provides wlan0: "wcn" (module wlan), "ath" (ath6kl_sdio),
// "bcm" (bcmdhd, built into a phone whose knob chip is bcm), or "" when
// there is no wlan0.
std::string wlan0_driver(const key_values& state, const key_values& knobs);
bool wlan0_up(const key_values& state);
// The driver providing wlan0 was loaded with its test-mode parameter.
bool driver_in_test_mode(const key_values& state, const key_values& knobs);

// Why a scan cannot run now ("No such device", "Network is down",
// "Operation not supported" in a driver's test mode), or nullptr.
const char* scan_blocker(const key_values& state, const key_values& knobs);

// Access points that a scan would report: in range and on an allowed band.
std::vector<access_point> visible_access_points(const key_values& state, const key_values& knobs);

// A channel number the radios know: 1-14, and the 5 GHz channels.
bool valid_channel(long channel);

// Packets counted since a receive test started at since_ms (with earlier
// counts in base): the simulated air delivers one frame per millisecond.
long long packets_since(long long base, long long since_ms, long long now_ms);

}  // namespace sim
