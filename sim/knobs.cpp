/*
 * Turns the text of scenario settings into checked values and simulated data. load_knobs reads a
 * state directory's knob file and lays the environment over it. judge_knob is the one place that
 * decides on a key and value: check_knobs uses it to vet a merged set before a tool acts, and
 * valid_knob to guard what store_knobs writes. match_rule then picks the rule for a call, and its
 * value is parsed by the same functions that judged it, so both steps accept the same text.
 * Nothing is cached between calls; what persists is the knob file, which store_knobs rewrites
 * under the state lock.
 */
#include "sim/knobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace sim {

namespace {

const char kEnvPrefix[] = "MMI_SIM_";

// A handful of neighbours besides the two factory test access points, so
// that a plain scan count is neither 0 nor suspiciously round.
const char kDefaultAccessPoints[] =
    "VontarTest_5G,VontarTest_2.4G,Workshop,Canteen,Stores_5G,Visitors";

// Empty items are dropped, so "a,,b" gives a and b, and an empty text gives no items at all.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// An empty suffix lets a bare number through. A factor must never be 0, since parse_scaled takes 0
// to mean that no unit matched.
struct unit {
  const char* suffix;
  long long factor;
};

// clang-format off
const unit kDurationUnits[] = {{"", 1}, {"ms", 1}, {"s", 1000}, {"h", 3600LL * 1000}};
const unit kSizeUnits[]     = {{"", 1}, {"K", 1024}, {"k", 1024}, {"M", 1024LL * 1024}, {"m", 1024LL * 1024}};
const unit kPlainNumber[]   = {{"", 1}};
// clang-format on

// Digits, then one of the units; the value, at most max, in *value. Checked
// digit by digit, so that no number of digits can wrap round.
template <size_t N>
bool parse_scaled(const std::string& text, const unit (&units)[N], long long max,
                  long long* value) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) return false;
  long long factor = 0;
  for (const unit& u : units)
    if (text.substr(digits) == u.suffix) factor = u.factor;
  // Whatever follows the digits must equal a suffix exactly, so "5sec" and "5 s" both end here.
  if (factor == 0) return false;
  // Bounding n by max / factor before multiplying keeps n * factor within max. For "25h" against
  // the one-day bound the limit is 24: n is 2 after the first digit, and 20 > 24 - 5 refuses the
  // second. "24h" passes, because 20 > 24 - 4 is false.
  const long long limit = max / factor;
  long long n = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = text[i] - '0';
    if (n > limit / 10 || n * 10 > limit - digit) return false;
    n = n * 10 + digit;
  }
  *value = n * factor;
  // Refusals return before the write above, so a failed call leaves the caller's value as it was.
  return true;
}

// The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// text:TEXT's escapes: \n \t \\ \0 and \xHH; any other escaped character
// stands for itself.
bool unescape(const std::string& in, std::string* out, std::string* why) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (in[i] != '\\' || i + 1 == in.size()) {
      *out += in[i];
      continue;
    }
    const char e = in[++i];
    if (e == 'n') {
      *out += '\n';
    } else if (e == 't') {
      *out += '\t';
    } else if (e == '0') {
      *out += '\0';
    } else if (e == 'x') {
      // i stands on the x, so the digits are at i + 1 and i + 2. The length test comes first, so
      // they are read only when both exist: "\x41" gives A, "\x4" is refused.
      if (i + 2 >= in.size() || !hex_digit(in[i + 1]) || !hex_digit(in[i + 2])) {
        *why = "\\x takes two hex digits";
        return false;
      }
      *out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      // Moves on to the second digit; the loop's own ++i then steps past it.
      i += 2;
    } else {
      *out += e;
    }
  }
  return true;
}

// The two failures are kept apart because valid_knob refuses both, while check_knobs stops only at
// bad_value.
enum class verdict { ok, bad_value, unknown_key };

// A rule knob's value (delay, fail, output), without its @PREFIX.
std::string rule_value_error(const std::string& kind, const std::string& rule) {
  long long ms = 0;
  int status = 0;
  output_override parsed;
  std::string why;
  // Each kind is tried with the parser that tool_main later applies to the matched rule. The
  // parsed results are dropped here; only the reason counts.
  if (kind == "delay" && !parse_duration_ms(rule, &ms))
    return "a delay is milliseconds, or N s / N h, at most 24 h";
  if (kind == "fail" && !parse_fail_status(rule, &status))
    return "a failure is an exit status from 1 to 255, or on";
  if (kind == "output" && !parse_output_override(rule, &parsed, &why)) return why;
  return "";
}

// The knobs of one name: what is wrong with the value, or "".
std::string plain_value_error(const std::string& key, const std::string& value) {
  long long n = 0;
  if (key == "chip" && value != "wcn" && value != "ath" && value != "bcm")
    return "chip is wcn, ath or bcm";
  if ((key == "rx.good" || key == "rx.errors") && !parse_count(value, kMaxReceivedPackets, &n))
    return "a packet count from 0 to " + std::to_string(kMaxReceivedPackets);
  if (key == "aps.count" && !parse_count(value, kMaxAccessPoints, &n))
    return "a count from 0 to " + std::to_string(kMaxAccessPoints);
  if (key == "assoc.after" && value != "never" && !parse_count(value, kMaxAssociationChecks, &n))
    return "a count from 0 to " + std::to_string(kMaxAssociationChecks) + ", or never";
  if (key == "assoc.refuse" && !parse_count(value, kMaxRefusedJoins, &n))
    return "a count from 0 to " + std::to_string(kMaxRefusedJoins);
  // aps and essid.echo have no test above, so any value passes for them.
  return "";
}

// Judges the key's characters first, then the fixed names, then the <kind>.<tool> forms. *reason
// is set on every path and is empty exactly when the verdict is ok.
verdict judge_knob(const std::string& key, const std::string& value, std::string* reason) {
  static const char* const kTools[] = {
#define MMI_SIM_TOOL(name) #name,
#include "sim/tool_names.def"
#undef MMI_SIM_TOOL
  };
  static const char* const kPlainKnobs[] = {"chip",        "aps",          "aps.count",
                                            "assoc.after", "assoc.refuse", "essid.echo",
                                            "rx.good",     "rx.errors"};
  // An empty why means ok whatever verdict is passed in, so callers can hand over the result of a
  // value check directly.
  auto judged = [&](verdict unless_ok, const std::string& why) {
    *reason = why;
    return why.empty() ? verdict::ok : unless_ok;
  };
  for (char c : key) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
      return judged(verdict::unknown_key,
                    "a knob key holds only lower-case letters, digits and dots");
  }
  for (const char* plain : kPlainKnobs)
    if (key == plain) return judged(verdict::bad_value, plain_value_error(key, value));
  const auto dot = key.find('.');
  const std::string kind = key.substr(0, dot);
  std::string tool = dot == std::string::npos ? "" : key.substr(dot + 1);
  // Cuts off a label: "delay.insmod.slow" leaves "insmod". Without a further dot find returns
  // npos, the largest size_t, so min keeps the whole name.
  tool.resize(std::min(tool.size(), tool.find('.')));
  bool known_tool = false;
  for (const char* t : kTools) known_tool = known_tool || tool == t;
  // The value is not checked, since knob_true reads anything it does not know as false. grep is
  // allowed for this kind because grep_main plays its absence.
  if (kind == "missing")
    return judged(verdict::unknown_key,
                  known_tool || tool == "grep" ? "" : "no such simulated tool");
  if (kind != "delay" && kind != "fail" && kind != "output")
    return judged(verdict::unknown_key, "unknown knob");
  if (!known_tool) return judged(verdict::unknown_key, "no such simulated tool");
  // The value ends at the first '@', the same split match_rule makes, so a text: output cannot
  // itself contain one.
  return judged(verdict::bad_value, rule_value_error(kind, value.substr(0, value.find('@'))));
}

}  // namespace

// MMI_SIM_RX_GOOD becomes rx.good. A name without the prefix, or with nothing after it, gives "".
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
  // A file that cannot be read leaves the set empty, so the environment alone can supply knobs.
  // The environment must come second for its values to win.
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

// *value receives the rule without its @PREFIX and is left untouched when nothing matches.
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
    // This compares characters, not words: the prefix "wlan0 scan" also matches the arguments
    // "wlan0 scanning". An empty prefix matches every call.
    if (joined_args.compare(0, prefix.size(), prefix) != 0) continue;
    // The found test is needed for a rule without a prefix, whose length 0 is never greater than
    // best. Between prefixes of equal length the key met first stays.
    if (!found || prefix.size() > best) {
      found = true;
      best = prefix.size();
      *value = rule;
    }
  }
  return found;
}

namespace {

std::string refusal(const std::string& key, const std::string& value, const std::string& reason) {
  std::string text = key;
  text.append("=").append(value).append(": ").append(reason);
  return text;
}

}  // namespace

bool valid_knob(const std::string& key, const std::string& value, std::string* why) {
  std::string reason;
  if (judge_knob(key, value, &reason) == verdict::ok) return true;
  *why = refusal(key, value, reason);
  return false;
}

bool check_knobs(const key_values& knobs, std::string* why) {
  for (const auto& [key, value] : knobs.all()) {
    std::string reason;
    // An unknown key is passed over, so a stray MMI_SIM_ variable does not stop every tool call.
    if (judge_knob(key, value, &reason) == verdict::bad_value) {
      *why = refusal(key, value, reason);
      return false;
    }
  }
  return true;
}

bool store_knobs(const std::string& dir, const std::vector<std::string>& pairs,
                 std::string* error) {
  // Held until return, so that reading, changing and writing the file form one step for others
  // that take the lock.
  state_lock lock(dir);
  std::string text;
  // The result is not needed: with no file yet, the text stays empty and the pairs start a new
  // set.
  read_file(knob_file(dir), &text);
  key_values knobs = key_values::parse(text);
  for (const std::string& p : pairs) {
    if (!p.empty() && p[0] == '-') {
      // The key is not judged, so a key that valid_knob would refuse can still be removed from a
      // hand-edited file.
      knobs.erase(p.substr(1));
      continue;
    }
    auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "expected KEY=VALUE or -KEY, got " + p;
      return false;
    }
    std::string why;
    // Changes so far are in memory only, so one bad pair leaves the whole file as it was,
    // including the pairs accepted before it.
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
  return parse_scaled(text, kDurationUnits, kMaxDelayMs, ms);
}

bool parse_size(const std::string& text, long long max, long long* bytes) {
  return parse_scaled(text, kSizeUnits, max, bytes);
}

bool parse_count(const std::string& text, long long max, long long* count) {
  return parse_scaled(text, kPlainNumber, max, count);
}

bool parse_fail_status(const std::string& text, int* status) {
  long long n = 0;
  // Covers "on", "yes" and "true" as well as "1". "0" passes parse_count but fails n < 1, as a
  // failure cannot report success.
  if (knob_true(text))
    n = 1;
  else if (!parse_count(text, 255, &n) || n < 1)
    return false;
  *status = static_cast<int>(n);
  return true;
}

bool parse_output_override(const std::string& text, output_override* parsed, std::string* why) {
  using source = output_override::source;
  // Only the first colon splits, so "text:a:b" prints a:b and a file path may contain colons.
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
  *parsed = output_override();
  if (kind == "file") {
    parsed->what = source::file;
    parsed->text = arg;
    if (arg.empty()) *why = "file: takes a path";
    return !arg.empty();
  }
  if (kind == "text") {
    parsed->what = source::text;
    return unescape(arg, &parsed->text, why);
  }
  if (kind == "huge") {
    parsed->what = source::huge;
    if (parse_size(arg, kMaxHugeOutputBytes, &parsed->size)) return true;
    *why = "huge: takes a size in bytes (suffix K or M), at most " +
           std::to_string(kMaxHugeOutputBytes >> 20) + "M";
    return false;
  }
  if (kind == "long") {
    parsed->what = source::long_line;
    // The length for a bare "long"; parse_size overwrites it only when a valid length is given.
    parsed->size = 2500;
    if (arg.empty() || parse_size(arg, kMaxLongLine, &parsed->size)) return true;
    *why =
        "long: takes a length (suffix K or M), at most " + std::to_string(kMaxLongLine >> 20) + "M";
    return false;
  }
  // clang-format off
  const struct {
    const char* name;
    source what;
  } kPlain[] = {{"percent", source::percent}, {"nul", source::nul}, {"nonewline", source::no_newline}};
  // clang-format on
  for (const auto& plain : kPlain) {
    // The whole text is compared, not just kind, so "percent:3" is refused.
    if (text == plain.name) {
      parsed->what = plain.what;
      return true;
    }
  }
  *why = "unknown output override " + text;
  return false;
}

// good_by_time stands unless rx.good is set; errors are 0 unless rx.errors is set.
receive_counts received_packets(const key_values& knobs, long long good_by_time) {
  receive_counts counts{good_by_time, 0};
  // A value out of bounds is refused before any tool acts on it.
  if (knobs.has("rx.good") && !parse_count(knobs.get("rx.good"), kMaxReceivedPackets, &counts.good))
    counts.good = 0;
  if (knobs.has("rx.errors") &&
      !parse_count(knobs.get("rx.errors"), kMaxReceivedPackets, &counts.errors))
    counts.errors = 0;
  return counts;
}

std::vector<access_point> access_points_in_range(const key_values& knobs) {
  std::vector<std::string> names = split(knobs.get("aps", kDefaultAccessPoints), ',');
  if (knobs.has("aps.count")) {
    // A value out of bounds is refused before any tool acts on it.
    long long count = 0;
    if (!parse_count(knobs.get("aps.count"), kMaxAccessPoints, &count)) count = 0;
    // Filler names: every third one on 5 GHz, so band selection thins a big scan too.
    for (auto i = static_cast<long long>(names.size()); i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "SimAP_%03lld%s", i + 1, i % 3 == 2 ? "_5G" : "");
      names.emplace_back(name);
    }
    // Also cuts the list when the count is below the number of names: 3 keeps the first three, 0
    // leaves none in range.
    names.resize(static_cast<size_t>(count));
  }
  static const int k24Channels[] = {1, 6, 11};
  static const int k5Channels[] = {36, 40, 44, 48, 149, 153, 157, 161};
  std::vector<access_point> aps;
  // Each band has its own counter, so its channels cycle without gaps however the names are mixed.
  int n24 = 0;
  int n5 = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    access_point ap;
    ap.ssid = names[i];
    // The name alone decides the band, so a name in aps containing "5G" anywhere lands on 5 GHz.
    if (ap.ssid.find("5G") != std::string::npos) {
      ap.channel = k5Channels[n5++ % 8];
      // Channel 36 gives 5180 MHz; in the other branch channel 6 gives 2437. five_ghz tells the
      // bands apart by this frequency.
      ap.freq_mhz = 5000 + 5 * ap.channel;
    } else {
      ap.channel = k24Channels[n24++ % 3];
      ap.freq_mhz = 2407 + 5 * ap.channel;
    }
    char bssid[32];
    // The position, counted from 1, fills two hex bytes, which keeps addresses distinct: the 1st
    // has 00:01 there, the 256th 01:00, and the 10000th 27:10.
    std::snprintf(bssid, sizeof bssid, "02:00:00:%02zx:%02zx:00", (i + 1) / 256, (i + 1) % 256);
    ap.bssid = bssid;
    // Steps through levels from -27 down to -86 dBm without randomness, so repeated scans agree:
    // index 1 gives -34, index 8 gives -83, and index 9 wraps to -30.
    ap.signal_dbm = -27 - static_cast<int>((i * 7) % 60);
    aps.push_back(ap);
  }
  return aps;
}

}  // namespace sim
