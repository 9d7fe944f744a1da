// What every simulated tool gets for one invocation, and the phone model
// shared between the tools (which driver provides wlan0, in which mode).
#pragma once

#include <string>
#include <vector>

#include "sim/knobs.h"
#include "sim/state.h"

namespace sim {

struct Call {
  std::string tool;               // argv[0]'s base name
  std::vector<std::string> args;  // argv[1..]
  std::string dir;                // state directory
  const Kv& knobs;
  Kv& state;                      // loaded under the lock, saved after the call when changed
  long long now;                  // when the handler runs (after any delay), CLOCK_MONOTONIC ms
  std::string out;                // the tool's standard output
  std::string err;                // the tool's standard error
};

// Appends a line to the call's standard error and returns the status.
int fail(Call& c, int status, const std::string& message);

// One handler per tool; each returns the exit status.
int run_insmod(Call& c);
int run_rmmod(Call& c);
int run_ifconfig(Call& c);
int run_iwpriv(Call& c);
int run_iwlist(Call& c);
int run_iwconfig(Call& c);
int run_iw(Call& c);
int run_wl(Call& c);
int run_athtestcmd(Call& c);

// --- the phone model -------------------------------------------------------
// Loaded modules live under "mod.<name>.*"; the interface under "if.*"; the
// WCN driver's test state under "wcn.*", bcmdhd's under "wl.*", ath6kl's
// under "ath.*". Unloading a driver forgets its keys, as the kernel would.

bool module_loaded(const Kv& state, const std::string& name);
std::vector<std::string> loaded_modules(const Kv& state);

// Which driver provides wlan0: "wcn" (module wlan), "ath" (ath6kl_sdio),
// "bcm" (bcmdhd, built into a phone whose knob chip is bcm), or "" when
// there is no wlan0.
std::string wlan0_driver(const Kv& state, const Kv& knobs);
bool wlan0_up(const Kv& state);
// The driver providing wlan0 was loaded with its test-mode parameter.
bool driver_in_test_mode(const Kv& state, const Kv& knobs);

// Why a scan cannot run now ("No such device", "Network is down",
// "Operation not supported" in a driver's test mode), or nullptr.
const char* scan_blocker(const Kv& state, const Kv& knobs);

// Access points that a scan would report: in range and on an allowed band.
std::vector<AccessPoint> visible_access_points(const Kv& state, const Kv& knobs);

// A channel number the radios know: 1-14, and the 5 GHz channels.
bool valid_channel(long channel);

// Packets counted since a receive test started at since_ms (with earlier
// counts in base): the simulated air delivers one frame per millisecond.
long long packets_since(long long base, long long since_ms, long long now_ms);

}  // namespace sim
