// Scenario knobs: per state directory, in <state>/knobs (KEY=VALUE lines),
// each overridable by the environment variable MMI_SIM_<KEY> with the key in
// upper case and dots as underscores (delay.insmod -> MMI_SIM_DELAY_INSMOD).
// Knob keys hold only lower-case letters, digits and dots, so the mapping
// back from an environment name is unique. sim/README.md lists every knob.
#pragma once

#include <string>
#include <vector>

#include "sim/state.h"

namespace sim {

// The knob file merged with the environment's overrides.
key_values load_knobs(const std::string& dir);

// Knob key for an environment variable name, or "" when it is not one.
std::string knob_key_from_env(const std::string& env_name);
std::string env_name_for_knob(const std::string& key);

// A rule knob (delay.*, fail.*, output.*) is "<kind>.<tool>" or
// "<kind>.<tool>.<label>", valued "VALUE" or "VALUE@PREFIX": it applies to
// the calls of the tool whose arguments, joined by single blanks, start with
// PREFIX (every call when there is none). Of several matching rules the one
// with the longest prefix wins. Returns false when none matches.
bool match_rule(const key_values& knobs, const std::string& kind, const std::string& tool,
                const std::string& joined_args, std::string* value);

// Checks a knob before it is stored: the key must be one sim/README.md
// documents and the value must parse, within its bounds. Returns false with
// a reason ("KEY=VALUE: why").
bool valid_knob(const std::string& key, const std::string& value, std::string* why);

// Checks the value of every documented knob among knobs (keys of none are
// left alone: they have no effect), as a tool call does before any effect,
// for a value can reach it from a hand-edited file or the environment.
// Returns false with valid_knob's reason for the first bad one.
bool check_knobs(const key_values& knobs, std::string* why);

// Sets (KEY=VALUE) or removes (-KEY) knobs in the state directory's knob
// file, under the state lock, after checking each with valid_knob.
bool store_knobs(const std::string& dir, const std::vector<std::string>& pairs, std::string* error);

// "on", "1", "yes", "true" (any case) are true.
bool knob_true(const std::string& value);

// The numeric knobs' bounds: a larger value is refused, never wrapped round.
constexpr long long kMaxDelayMs = 24LL * 3600 * 1000;  // a day: past any run's wait
constexpr long long kMaxAccessPoints = 10000;          // a typo cannot make scans gigabytes
constexpr long long kMaxReceivedPackets = 1000000000;  // more than any tester sends in one test
constexpr long long kMaxAssociationChecks = 1000000;
constexpr long long kMaxRefusedJoins = 1000;  // a busy line's few lost joins, not a dead one
constexpr long long kMaxHugeOutputBytes = 1LL << 40;  // 1 TiB, streamed in chunks
constexpr long long kMaxLongLine = 16LL << 20;        // built whole in memory

// Milliseconds with an optional unit suffix (4500, 4500ms, 5s, 1h), at most
// kMaxDelayMs.
bool parse_duration_ms(const std::string& text, long long* ms);
// Bytes with an optional suffix K or M (powers of 1024), at most max.
bool parse_size(const std::string& text, long long max, long long* bytes);
// Digits only, from 0 to max.
bool parse_count(const std::string& text, long long max, long long* count);

// What a receive test heard, as the knobs rx.good and rx.errors set it for
// every family's report (a radio that hears badly); a count the knobs leave
// unset is the one the phone would give.
struct receive_counts {
  long long good = 0;
  long long errors = 0;
};
receive_counts received_packets(const key_values& knobs, long long good_by_time);
// A fail rule's status: 1-255, or on (1).
bool parse_fail_status(const std::string& text, int* status);

// What an output rule (output.TOOL=SOURCE) prints in place of the call's
// own output; sim/output.h writes it.
struct output_override {
  enum class source { file, text, huge, percent, long_line, nul, no_newline };
  source what = source::text;
  std::string text;    // file: the path; text: the text with its escapes resolved
  long long size = 0;  // huge: bytes; long: characters
};
// Parses SOURCE (file:PATH, text:TEXT, huge:SIZE, percent, long[:N], nul,
// nonewline); false with a reason for one it does not know or out of bounds.
bool parse_output_override(const std::string& text, output_override* parsed, std::string* why);

// The access points in range of the phone, in scan order.
struct access_point {
  std::string ssid;
  int channel;
  int freq_mhz;
  std::string bssid;
  int signal_dbm;
};
inline bool five_ghz(const access_point& ap) { return ap.freq_mhz >= 5000; }
std::vector<access_point> access_points_in_range(const key_values& knobs);

}  // namespace sim
