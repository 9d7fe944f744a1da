#include "sim/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace sim {

std::string key_values::get(const std::string& key, const std::string& fallback) const {
  auto it = map_.find(key);
  return it == map_.end() ? fallback : it->second;
}

long key_values::get_int(const std::string& key, long fallback) const {
  auto it = map_.find(key);
  if (it == map_.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  return *end == '\0' ? v : fallback;
}

void key_values::set(const std::string& key, const std::string& value) {
  std::string v = value;
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  map_[key] = v;
}

void key_values::erase_prefix(const std::string& prefix) {
  for (auto it = map_.lower_bound(prefix);
       it != map_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = map_.erase(it);
}

std::vector<std::string> key_values::keys_with_prefix(const std::string& prefix) const {
  std::vector<std::string> keys;
  for (auto it = map_.lower_bound(prefix);
       it != map_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    keys.push_back(it->first);
  return keys;
}

key_values key_values::parse(const std::string& text) {
  key_values kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    kv.map_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

std::string key_values::serialise() const {
  std::string text;
  for (const auto& [key, value] : map_) {
    text += key;
    text += "=" + value + "\n";
  }
  return text;
}

std::string state_dir() {
  const char* env = std::getenv("MMI_SIM_STATE");
  if (env != nullptr && *env != '\0') return env;
  return ".";
}

std::string state_file(const std::string& dir) { return dir + "/phone.state"; }
std::string knob_file(const std::string& dir) { return dir + "/knobs"; }
std::string calls_file(const std::string& dir) { return dir + "/calls.log"; }
std::string lock_file(const std::string& dir) { return dir + "/.lock"; }
std::string bin_dir(const std::string& dir) { return dir + "/bin"; }
std::string firmware_file(const std::string& dir) {
  return dir + "/sys/module/bcmdhd/parameters/firmware_path";
}
namespace {
const char kMarkerName[] = ".mmi-sim-phone";
}  // namespace
std::string marker_file(const std::string& dir) { return dir + "/" + kMarkerName; }

bool is_phone(const std::string& dir) {
  struct stat st;
  return ::lstat(marker_file(dir).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

state_lock::state_lock(const std::string& dir) {
  fd_ = ::open(lock_file(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

state_lock::~state_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

bool write_file_atomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool mkdir_p(const std::string& path) {
  if (path.empty()) return false;
  std::string part;
  std::istringstream in(path);
  std::string piece;
  if (path[0] == '/') part = "/";
  while (std::getline(in, piece, '/')) {
    if (piece.empty()) continue;
    part += piece;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    part += "/";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

long long now_ms() { return static_cast<long long>(monotonic_ms()); }

namespace {

// Each driver file describes the module it registers; insmod reads it the way
// the kernel reads a module's own name and dependencies, so the module name
// need not match the file name (prima_wlan.ko registers "wlan").
struct driver_file {
  const char* path;
  const char* name;
  const char* depends;     // modules that must be loaded first (unknown symbols otherwise)
  const char* params;      // load parameters the module accepts
  const char* test_param;  // the parameter that starts the driver in its test mode
  const char* kind;        // wcn: iwpriv private commands; ath: athtestcmd; lib: no interface
};

// clang-format off
// The pronto wlan.ko carries its own cfg80211 (built into the pronto kernel),
// so it loads alone; the prima and ath6kl drivers need their cfg80211.ko first.
const driver_file kDriverFiles[] = {
  {"system/lib/modules/wlan.ko",               "wlan",        "",         "con_mode", "con_mode=5", "wcn"},
  {"system/lib/modules/prima/prima_wlan.ko",   "wlan",        "cfg80211", "con_mode", "con_mode=5", "wcn"},
  {"system/lib/modules/prima/cfg80211.ko",     "cfg80211",    "",         "",         "",           "lib"},
  {"system/lib/modules/ath6kl/ath6kl_sdio.ko", "ath6kl_sdio", "cfg80211", "testmode", "testmode=1", "ath"},
  {"system/lib/modules/ath6kl/cfg80211.ko",    "cfg80211",    "",         "",         "",           "lib"},
};
// clang-format on

const char kNormalFirmware[] = "/system/etc/wifi/fw_bcmdhd.bin";

const char kMarkerText[] =
    "A simulated phone's state directory, laid out by phone-sim init or mmi-host --sim.\n"
    "They lay a phone out only in a directory with this file, a new one or an empty one.\n";

bool empty_dir(const std::string& dir, std::string* error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *error = "cannot read " + dir + ": " + std::strerror(errno);
    return false;
  }
  // readdir64: a 32-bit readdir gives up (EOVERFLOW) on a file system with
  // 64-bit entry offsets, which would pass a full directory for an empty one.
  bool empty = true;
  errno = 0;
  while (const struct dirent64* entry = ::readdir64(d)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  const int read_error = empty ? errno : 0;
  ::closedir(d);
  if (read_error != 0) {
    *error = "cannot read " + dir + ": " + std::strerror(read_error);
    return false;
  }
  if (!empty)
    *error = dir + " holds files but no " + kMarkerName +
             ", so it is not a simulated phone: name a new or an empty directory";
  return empty;
}

// The directory that holds path, for a path that may not exist yet.
std::string parent_of(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string last = trimmed.substr(slash == std::string::npos ? 0 : slash + 1);
  if (last == "." || last == "..") return trimmed + "/..";
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// An exclusive flock on the directory that holds a phone, for as long as
// the phone is being laid out. Two processes laying out one new phone at
// once (two mmi-host on one new --sim-state) take turns, so the second
// finds the first one's phone whole and marked, never a directory half
// laid out that would pass for a foreign one.
class layout_lock {
 public:
  layout_lock(const std::string& dir, std::string* error) {
    const std::string parent = parent_of(dir);
    if (!mkdir_p(parent)) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return;
    }
    fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) *error = "cannot lock " + parent + " to lay out a phone: " + std::strerror(errno);
  }
  ~layout_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  layout_lock(const layout_lock&) = delete;
  layout_lock& operator=(const layout_lock&) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates dir when missing and marks it when empty, before anything else is
// written there; a directory that is neither, nor marked, is left untouched.
bool claim_phone_dir(const std::string& dir, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || !mkdir_p(dir)) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  if (is_phone(dir)) return true;
  if (!empty_dir(dir, error)) return false;
  // O_EXCL: even beside a process that does not take the layout lock, only
  // one marks the directory, and both end up on the same phone.
  int fd = ::open(marker_file(dir).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST && is_phone(dir)) return true;
    *error = "cannot write " + marker_file(dir) + ": " + std::strerror(errno);
    return false;
  }
  const size_t size = sizeof kMarkerText - 1;
  bool written = ::write(fd, kMarkerText, size) == static_cast<ssize_t>(size);
  if (::close(fd) != 0) written = false;
  if (!written) *error = "cannot write " + marker_file(dir);
  return written;
}

}  // namespace

bool init_phone(const std::string& dir, const std::string& phone_sim_exe, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  };
  const layout_lock lock(dir, error);
  if (!lock.ok() || !claim_phone_dir(dir, error)) return false;
  for (const auto& d : kDriverFiles) {
    std::string path = dir + "/" + d.path;
    if (file_exists(path)) continue;
    if (!mkdir_p(path.substr(0, path.rfind('/'))))
      return fail("cannot create directory for " + path);
    std::string text = std::string("simulated kernel module\n") + "name=" + d.name + "\n" +
                       "depends=" + d.depends + "\n" + "params=" + d.params + "\n" +
                       "test_param=" + d.test_param + "\n" + "kind=" + d.kind + "\n";
    if (!write_file_atomic(path, text)) return fail("cannot write " + path);
  }
  std::string fw = firmware_file(dir);
  if (!file_exists(fw)) {
    if (!mkdir_p(fw.substr(0, fw.rfind('/')))) return fail("cannot create directory for " + fw);
    if (!write_file_atomic(fw, kNormalFirmware)) return fail("cannot write " + fw);
  }
  if (!mkdir_p(bin_dir(dir))) return fail("cannot create " + bin_dir(dir));
  // Always re-pointed: a kept phone may come from a build that is gone.
  std::string grep = bin_dir(dir) + "/grep";
  std::string tmp = grep + ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(phone_sim_exe.c_str(), tmp.c_str()) != 0 ||
      ::rename(tmp.c_str(), grep.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail("cannot link " + grep);
  }
  for (const std::string& f : {state_file(dir), knob_file(dir)}) {
    if (!file_exists(f) && !write_file_atomic(f, "")) return fail("cannot write " + f);
  }
  return true;
}

}  // namespace sim
