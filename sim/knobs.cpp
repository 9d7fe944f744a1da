#include "sim/knobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace sim {

namespace {

const char kEnvPrefix[] = "MMI_SIM_";

// A handful of neighbours besides the two factory test access points, so
// that a plain scan count is neither 0 nor suspiciously round.
const char kDefaultAccessPoints[] =
    "VontarTest_5G,VontarTest_2.4G,Workshop,Canteen,Stores_5G,Visitors";

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool parse_number_with_unit(const std::string& text, long long* number, std::string* unit) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  *number = std::strtoll(text.c_str(), &end, 10);
  *unit = end;
  return true;
}

}  // namespace

std::string knob_key_from_env(const std::string& env_name) {
  const std::string prefix = kEnvPrefix;
  if (env_name.compare(0, prefix.size(), prefix) != 0 || env_name.size() == prefix.size())
    return "";
  std::string key = env_name.substr(prefix.size());
  if (key == "STATE") return "";  // the state directory itself, not a knob
  for (char& c : key)
    c = c == '_' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::string env_name_for_knob(const std::string& key) {
  std::string name = kEnvPrefix;
  for (char c : key)
    name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

key_values load_knobs(const std::string& dir) {
  std::string text;
  key_values knobs;
  if (read_file(knob_file(dir), &text)) knobs = key_values::parse(text);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = knob_key_from_env(entry.substr(0, eq));
    if (!key.empty()) knobs.set(key, entry.substr(eq + 1));
  }
  return knobs;
}

bool match_rule(const key_values& knobs, const std::string& kind, const std::string& tool,
                const std::string& joined_args, std::string* value) {
  const std::string base = kind + "." + tool;
  bool found = false;
  size_t best = 0;
  for (const std::string& key : knobs.keys_with_prefix(base)) {
    if (key.size() != base.size() && key[base.size()] != '.') continue;  // delay.iw vs delay.iwpriv
    std::string rule = knobs.get(key);
    std::string prefix;
    auto at = rule.find('@');
    if (at != std::string::npos) {
      prefix = rule.substr(at + 1);
      rule.resize(at);
    }
    if (joined_args.compare(0, prefix.size(), prefix) != 0) continue;
    if (!found || prefix.size() > best) {
      found = true;
      best = prefix.size();
      *value = rule;
    }
  }
  return found;
}

bool valid_knob(const std::string& key, const std::string& value, std::string* why) {
  static const char* const kTools[] = {
#define MMI_SIM_TOOL(name) #name,
#include "sim/tool_names.def"
#undef MMI_SIM_TOOL
  };
  auto bad = [&](const std::string& reason) {
    *why = key + "=" + value + ": " + reason;
    return false;
  };
  for (char c : key) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
      return bad("a knob key holds only lower-case letters, digits and dots");
  }
  long long n = 0;
  if (key == "chip")
    return value == "wcn" || value == "ath" || value == "bcm" ? true
                                                              : bad("chip is wcn, ath or bcm");
  if (key == "aps") return true;
  if (key == "aps.count") return parse_size(value, &n) ? true : bad("not a count");
  if (key == "assoc.after")
    return value == "never" || parse_size(value, &n) ? true : bad("a count or never");
  if (key == "essid.echo") return true;
  auto dot = key.find('.');
  std::string kind = key.substr(0, dot);
  std::string tool = dot == std::string::npos ? "" : key.substr(dot + 1);
  tool = tool.substr(0, tool.find('.'));
  bool known_tool = false;
  for (const char* t : kTools) known_tool = known_tool || tool == t;
  if (kind == "missing") return known_tool || tool == "grep" ? true : bad("no such simulated tool");
  if (kind != "delay" && kind != "fail" && kind != "output") return bad("unknown knob");
  if (!known_tool) return bad("no such simulated tool");
  std::string rule = value.substr(0, value.find('@'));
  if (kind == "delay" && !parse_duration_ms(rule, &n))
    return bad("a delay is milliseconds, or N s / N h");
  if (kind == "fail" && !knob_true(rule) && (!parse_size(rule, &n) || n < 1 || n > 255))
    return bad("a failure is an exit status from 1 to 255");
  return true;
}

bool store_knobs(const std::string& dir, const std::vector<std::string>& pairs,
                 std::string* error) {
  state_lock lock(dir);
  std::string text;
  read_file(knob_file(dir), &text);
  key_values knobs = key_values::parse(text);
  for (const std::string& p : pairs) {
    if (!p.empty() && p[0] == '-') {
      knobs.erase(p.substr(1));
      continue;
    }
    auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "expected KEY=VALUE or -KEY, got " + p;
      return false;
    }
    std::string why;
    if (!valid_knob(p.substr(0, eq), p.substr(eq + 1), &why)) {
      *error = "bad knob " + why;
      return false;
    }
    knobs.set(p.substr(0, eq), p.substr(eq + 1));
  }
  if (!write_file_atomic(knob_file(dir), knobs.serialise())) {
    *error = "cannot write " + knob_file(dir);
    return false;
  }
  return true;
}

bool knob_true(const std::string& value) {
  std::string v;
  for (char c : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool parse_duration_ms(const std::string& text, long long* ms) {
  long long n = 0;
  std::string unit;
  if (!parse_number_with_unit(text, &n, &unit)) return false;
  if (unit.empty() || unit == "ms")
    *ms = n;
  else if (unit == "s")
    *ms = n * 1000;
  else if (unit == "h")
    *ms = n * 3600 * 1000;
  else
    return false;
  return true;
}

bool parse_size(const std::string& text, long long* bytes) {
  long long n = 0;
  std::string unit;
  if (!parse_number_with_unit(text, &n, &unit)) return false;
  if (unit.empty())
    *bytes = n;
  else if (unit == "K" || unit == "k")
    *bytes = n * 1024;
  else if (unit == "M" || unit == "m")
    *bytes = n * 1024 * 1024;
  else
    return false;
  return true;
}

std::vector<access_point> access_points_in_range(const key_values& knobs) {
  std::vector<std::string> names = split(knobs.get("aps", kDefaultAccessPoints), ',');
  if (knobs.has("aps.count")) {
    // Bounded so that a typo cannot make every scan print gigabytes.
    constexpr long kMaxAccessPoints = 10000;
    long count = std::min(kMaxAccessPoints, std::max(0L, knobs.get_int("aps.count", 0)));
    // Filler names: every third one on 5 GHz, so band selection thins a big scan too.
    for (long i = static_cast<long>(names.size()); i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "SimAP_%03ld%s", i + 1, i % 3 == 2 ? "_5G" : "");
      names.push_back(name);
    }
    names.resize(static_cast<size_t>(count));
  }
  static const int k24Channels[] = {1, 6, 11};
  static const int k5Channels[] = {36, 40, 44, 48, 149, 153, 157, 161};
  std::vector<access_point> aps;
  int n24 = 0, n5 = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    access_point ap;
    ap.ssid = names[i];
    if (ap.ssid.find("5G") != std::string::npos) {
      ap.channel = k5Channels[n5++ % 8];
      ap.freq_mhz = 5000 + 5 * ap.channel;
    } else {
      ap.channel = k24Channels[n24++ % 3];
      ap.freq_mhz = 2407 + 5 * ap.channel;
    }
    char bssid[32];
    std::snprintf(bssid, sizeof bssid, "02:00:00:%02zx:%02zx:00", (i + 1) / 256, (i + 1) % 256);
    ap.bssid = bssid;
    ap.signal_dbm = -27 - static_cast<int>((i * 7) % 60);
    aps.push_back(ap);
  }
  return aps;
}

}  // namespace sim
