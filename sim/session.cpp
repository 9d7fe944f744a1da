// The simulated phone for the calling process (mmi-host --sim).
//
// A fresh state directory is made with mkdtemp as $TMPDIR/mmi-sim-XXXXXX
// (/tmp when TMPDIR is unset) and is left in place at exit, so that the run
// can be inspected afterwards with "phone-sim show DIR"; its path is returned
// in *resolved_state_dir.
//
// The Broadcom firmware path is written by the module with a shell
// redirection that no simulated tool sees. Where the process may (root, and
// unshare(CLONE_NEWNS) works), it moves into a private mount namespace in
// which <state>/sys/module is bound over /sys/module, so the write lands in
// the state directory. The namespace belongs to the calling thread and to
// every thread and child it starts afterwards: call this before the module
// starts its threads. Elsewhere the write goes nowhere and only the command
// text can be checked; the state records which case holds.
#include "sim/session.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sim/knobs.h"
#include "sim/state.h"

namespace sim {

namespace {

bool absolute(const std::string& path, std::string* out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return false;
  *out = buf;
  return true;
}

// True when /sys/module now shows <state>/sys/module to this process.
bool private_firmware_view(const std::string& dir) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // Private first: a bind on a shared mount would show through to the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string source = dir + "/sys/module";
  return ::mount(source.c_str(), "/sys/module", nullptr, MS_BIND, nullptr) == 0;
}

bool record_firmware_view(const std::string& dir, bool observed) {
  Lock lock(dir);
  std::string text;
  read_file(state_file(dir), &text);
  Kv state = Kv::parse(text);
  state.set("session.firmware_view", observed ? "1" : "0");
  return write_file_atomic(state_file(dir), state.serialise());
}

}  // namespace

bool start_session(const std::string& state_dir, const std::string& tools_dir,
                   const std::vector<std::string>& knobs, std::string* resolved_state_dir,
                   std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  std::string dir = state_dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mmi-sim-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return fail("cannot create a state directory from " + pattern + ": " +
                                                      std::strerror(errno));
    dir = buf.data();
  } else if (!mkdir_p(dir)) {
    return fail("cannot create the state directory " + dir + ": " + std::strerror(errno));
  }
  if (!absolute(dir, &dir)) return fail("cannot resolve " + dir + ": " + std::strerror(errno));

  std::string tools;
  if (!absolute(tools_dir, &tools) || !file_exists(tools + "/phone-sim"))
    return fail("no simulated tools in " + tools_dir);

  if (!init_phone(dir, tools + "/phone-sim", error)) return false;
  if (!knobs.empty() && !store_knobs(dir, knobs, error)) return false;

  const char* old_path = std::getenv("PATH");
  // bin/ of the state first: it holds the grep stand-in that can play a missing grep.
  std::string path = bin_dir(dir) + ":" + tools + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin");
  if (::setenv("PATH", path.c_str(), 1) != 0 || ::setenv("MMI_SIM_STATE", dir.c_str(), 1) != 0)
    return fail("cannot set the environment");

  if (!record_firmware_view(dir, private_firmware_view(dir)))
    return fail("cannot write " + state_file(dir));
  if (::chdir(dir.c_str()) != 0) return fail("cannot enter " + dir + ": " + std::strerror(errno));
  *resolved_state_dir = dir;
  return true;
}

}  // namespace sim
