// The simulated phone's state directory: where it is, its lock, its files.
//
// Every tool call is one short-lived process. A call takes an exclusive
// flock on <state>/.lock for its whole read-modify-write of phone.state and
// writes the file by atomic replacement, so concurrent calls from the host's
// request thread and its worker threads serialise cleanly and a reader never
// sees half a file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"

namespace sim {

// Flat KEY=VALUE store: the phone's driver state and the knob file both use it.
// A value runs to the end of its line and may hold blanks and '='.
class key_values {
 public:
  [[nodiscard]] std::string get(const std::string& key, const std::string& fallback = "") const;
  [[nodiscard]] long get_int(const std::string& key, long fallback = 0) const;
  [[nodiscard]] bool has(const std::string& key) const { return map_.count(key) != 0; }
  // A line feed in a value would split its line: it is stored as a blank.
  void set(const std::string& key, const std::string& value);
  void set_int(const std::string& key, long value) { map_[key] = std::to_string(value); }
  void erase(const std::string& key) { map_.erase(key); }
  // Drops every key that starts with the prefix (a driver unload forgets its state).
  void erase_prefix(const std::string& prefix);
  // Keys that start with the prefix, in sorted order.
  [[nodiscard]] std::vector<std::string> keys_with_prefix(const std::string& prefix) const;
  [[nodiscard]] const std::map<std::string, std::string>& all() const { return map_; }

  // "key=value" lines; blank lines and lines starting with '#' are ignored.
  static key_values parse(const std::string& text);
  [[nodiscard]] std::string serialise() const;

  bool operator==(const key_values& other) const { return map_ == other.map_; }

 private:
  std::map<std::string, std::string> map_;
};

// The state directory: $MMI_SIM_STATE, else the current directory.
std::string state_dir();

// Paths inside a state directory.
std::string state_file(const std::string& dir);     // phone.state
std::string knob_file(const std::string& dir);      // knobs
std::string calls_file(const std::string& dir);     // calls.log
std::string lock_file(const std::string& dir);      // .lock
std::string bin_dir(const std::string& dir);        // bin/ (first on the session's PATH)
std::string firmware_file(const std::string& dir);  // sys/module/bcmdhd/parameters/firmware_path
std::string marker_file(const std::string& dir);    // .mmi-sim-phone: this directory holds a phone

// Holds the state directory's exclusive lock for its lifetime.
class state_lock {
 public:
  explicit state_lock(const std::string& dir);
  ~state_lock();
  state_lock(const state_lock&) = delete;
  state_lock& operator=(const state_lock&) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whole-file helpers. read_file (common's) returns false when the file
// cannot be read.
using mmi::read_file;
// Writes a temporary file beside the target and renames it over the target.
bool write_file_atomic(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
bool mkdir_p(const std::string& path);
// Removes dir and everything in it, following no link and staying on dir's
// file system; true when dir is gone. The host side's own, as is the clock.
using mmi::remove_tree;

// CLOCK_MONOTONIC milliseconds: one clock for every process of the machine,
// so tool calls, counters and the host's trace compare directly.
long long now_ms();
using mmi::monotonic_ms;

// A directory holds a simulated phone when it has the marker file, which is
// written before anything else of a phone is laid out.
bool is_phone(const std::string& dir);

// Lays out a phone in dir, keeping whatever of one is already there: driver
// files under system/lib/modules/, bin/grep (the stand-in that can play a
// missing grep), the firmware-path parameter file, an empty state and knob
// file. phone_sim_exe is the multi-call tool binary that bin/grep links to.
// dir must be missing (it is created), empty or a phone already; anything
// else is refused untouched, for the layout would overwrite files there.
// Layouts take turns on the directory that holds dir (an flock on it), so
// of two processes laying out one new phone at once, both get it whole.
bool init_phone(const std::string& dir, const std::string& phone_sim_exe, std::string* error);

}  // namespace sim
