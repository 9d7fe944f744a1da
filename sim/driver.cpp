/*
 * Answers the questions that the simulated tools share: which driver owns wlan0, whether it is in
 * test mode, whether a scan can run and what it would see. Nothing is cached: each answer is
 * worked out from the state and knobs passed in, so a change made by one tool shows in the next
 * query. Loaded modules are recognised by their "mod.NAME.file" keys, and the driver and test mode
 * checks build on that list. Only fail writes to the call.
 */
#include "sim/tool.h"

namespace sim {

int fail(tool_call& c, int status, const std::string& message) {
  c.err += message;
  if (message.empty() || message.back() != '\n') c.err += "\n";
  return status;
}

bool module_loaded(const key_values& state, const std::string& name) {
  return state.has("mod." + name + ".file");
}

// The length check demands at least one character between "mod." and ".file". For "mod.wlan.file",
// 13 characters less 4 and 5 leave the 4 of "wlan".
std::vector<std::string> loaded_modules(const key_values& state) {
  std::vector<std::string> names;
  const std::string suffix = ".file";
  for (const std::string& key : state.keys_with_prefix("mod.")) {
    if (key.size() > 4 + suffix.size() &&
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(key.substr(4, key.size() - 4 - suffix.size()));
  }
  return names;
}

// Two passes let a wcn module win over an ath one whatever order the keys come in. The bcm driver
// needs no loaded module, only the chip knob; an empty result means there is no wlan0.
std::string wlan0_driver(const key_values& state, const key_values& knobs) {
  for (const std::string& name : loaded_modules(state)) {
    std::string kind = state.get("mod." + name + ".kind");
    if (kind == "wcn") return "wcn";
  }
  for (const std::string& name : loaded_modules(state)) {
    if (state.get("mod." + name + ".kind") == "ath") return "ath";
  }
  return knobs.get("chip") == "bcm" ? "bcm" : "";
}

bool wlan0_up(const key_values& state) { return state.get("if.up") == "1"; }

bool driver_in_test_mode(const key_values& state, const key_values& knobs) {
  std::string kind = wlan0_driver(state, knobs);
  if (kind == "bcm" || kind.empty()) return false;
  for (const std::string& name : loaded_modules(state)) {
    if (state.get("mod." + name + ".kind") != kind) continue;
    std::string test_param = state.get("mod." + name + ".test_param");
    // The padding spaces make the search match whole parameters, so "testmode=1" is not found in
    // "testmode=10". The first module of the driver's kind decides the result.
    std::string params = " " + state.get("mod." + name + ".params") + " ";
    return !test_param.empty() && params.find(" " + test_param + " ") != std::string::npos;
  }
  return false;
}

// Returns nullptr when a scan may run. Callers compare these texts and print them, so a changed
// wording must be changed there too.
const char* scan_blocker(const key_values& state, const key_values& knobs) {
  if (wlan0_driver(state, knobs).empty()) return "No such device";
  if (!wlan0_up(state)) return "Network is down";
  if (driver_in_test_mode(state, knobs)) return "Operation not supported";
  return nullptr;
}

std::vector<access_point> visible_access_points(const key_values& state, const key_values& knobs) {
  // SETBAND on the WCN driver: 0 both bands, 1 only 5 GHz, 2 only 2.4 GHz.
  long band = state.get_int("wcn.band", 0);
  std::vector<access_point> visible;
  for (const access_point& ap : access_points_in_range(knobs)) {
    if ((band == 1 && !five_ghz(ap)) || (band == 2 && five_ghz(ap))) continue;
    visible.push_back(ap);
  }
  return visible;
}

bool valid_channel(long ch) {
  if (ch >= 1 && ch <= 14) return true;
  // This range takes 36, 40 and so on up to 64; the last one takes 149, 153, 157, 161 and 165.
  if (ch >= 36 && ch <= 64) return ch % 4 == 0;
  if (ch >= 100 && ch <= 144) return ch % 4 == 0;
  return ch >= 149 && ch <= 165 && ch % 4 == 1;
}

// One packet arrives per millisecond: base 500 with 300 ms passed gives 800. A clock that is not
// past the start adds nothing.
long long packets_since(long long base, long long since_ms, long long now_ms) {
  return base + (now_ms > since_ms ? now_ms - since_ms : 0);
}

}  // namespace sim
