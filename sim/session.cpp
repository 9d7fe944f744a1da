// The simulated phone for the calling process (mmi-host --sim).
//
// A fresh state directory is made with mkdtemp as $TMPDIR/mmi-sim-XXXXXX
// (/tmp when TMPDIR is unset) and belongs to the session, which removes it
// when closed: a run's own phone does not outlive the run. A directory the
// caller named is kept, for "phone-sim show DIR" afterwards.
//
// The Broadcom firmware path is written by the module with a shell
// redirection that no simulated tool sees. Where the process may (root, and
// unshare(CLONE_NEWNS) works), it moves into a private mount namespace in
// which <state>/sys/module is bound over /sys/module, so the write lands in
// the state directory. The namespace belongs to the calling thread and to
// every thread and child it starts afterwards: call this before the module
// starts its threads. Elsewhere the write goes nowhere and only the command
// text can be checked; the state records which case holds.
//
// Before the session is taken, the shell that will run the module's lines
// is asked what it would run for each name in sim/phone_tools.h: a name
// that does not resolve inside the phone would reach the machine's own tool.
#include "sim/session.h"

#include <fcntl.h>
#include <paths.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/knobs.h"
#include "sim/phone_tools.h"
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
  state_lock lock(dir);
  std::string text;
  read_file(state_file(dir), &text);
  key_values state = key_values::parse(text);
  state.set("session.firmware_view", observed ? "1" : "0");
  return write_file_atomic(state_file(dir), state.serialise());
}

// For each name, what the shell that system() and popen() run would run
// with this PATH: a path, the bare name for one of its own commands, or ""
// when it finds none. Asked of the shell itself, so that its built-ins and
// its PATH search are the ones that count.
bool shell_answers(const std::string& path, std::vector<std::string>* answers, std::string* error) {
  std::vector<std::string> args = {_PATH_BSHELL, "-c",
                                   "for n do echo \"$(command -v \"$n\")\"; done", "sh"};
  for (const phone_tool& t : kPhoneTools) args.emplace_back(t.name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"PATH=" + path};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, _PATH_BSHELL, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  while (spawned == 0) {
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0)
      text.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  while (spawned == 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  answers->clear();
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    answers->push_back(text.substr(start, end - start));
  if (spawned != 0 || answers->size() != std::size(kPhoneTools)) {
    *error = std::string("cannot ask ") + _PATH_BSHELL + " where the phone's tools are" +
             (spawned != 0 ? std::string(": ") + std::strerror(spawned) : std::string());
    return false;
  }
  return true;
}

// A tool found in the phone is still the machine's when it is a link that
// leads out of it (an installed rmmod pointing at /usr/sbin/rmmod): the
// file it comes to must be in the state directory or the tools, or be the
// tools' phone-sim (itself a link into a build, say). *target: where it leads.
bool leads_inside(const std::string& found, const std::string& dir, const std::string& tools,
                  std::string* target) {
  if (!absolute(found, target)) {
    *target = std::string("nowhere: ") + std::strerror(errno);
    return false;
  }
  auto under = [&](const std::string& root) { return target->rfind(root + "/", 0) == 0; };
  std::string phone_sim;
  return under(dir) || under(tools) ||
         (absolute(tools + "/phone-sim", &phone_sim) && *target == phone_sim);
}

// Every name must resolve inside the phone (its bin/ or the tools), or be
// the shell's own when the phone relies on that; otherwise the session is
// refused, naming each name that does not.
bool tools_resolve_inside(const std::string& dir, const std::string& tools, const std::string& path,
                          std::string* error) {
  std::vector<std::string> answers;
  if (!shell_answers(path, &answers, error)) return false;
  std::string missing;
  for (size_t i = 0; i < answers.size(); ++i) {
    const phone_tool& t = kPhoneTools[i];
    const std::string& found = answers[i];
    const std::string where = found.substr(0, found.rfind('/'));
    std::string why;
    if (t.by == answered_by::builtin) {
      if (found != t.name)
        why = found.empty()
                  ? "not found"
                  : "the shell has no built-in " + std::string(t.name) + " and would run " + found;
    } else if (found.empty()) {
      why = "not found";
    } else if (found.find('/') == std::string::npos) {
      why = "the shell would run its own " + found;
    } else if (where != bin_dir(dir) && where != tools) {
      why = "the shell would run " + found;
    } else if (std::string target; !leads_inside(found, dir, tools, &target)) {
      why = "the shell would run " + found;
      why += ", which leads outside the phone to " + target;
    }
    if (!why.empty())
      missing += (missing.empty() ? "" : ", ") + std::string(t.name) + " (" + why + ")";
  }
  if (missing.empty()) return true;
  *error = "missing from the simulated phone, whose tools are in " + bin_dir(dir) + " and " +
           tools + ": " + missing;
  return false;
}

// Everything of start but the temporary directory: dir exists or is named.
bool set_up(const std::string& state_dir, const std::string& tools_dir,
            const std::vector<std::string>& knobs, std::string* resolved, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  std::string tools;
  if (!absolute(tools_dir, &tools) || !file_exists(tools + "/phone-sim"))
    return fail("no simulated tools in " + tools_dir);

  // Refuses a directory that is not a phone before anything is written to it.
  if (!init_phone(state_dir, tools + "/phone-sim", error)) return false;
  std::string dir;
  if (!absolute(state_dir, &dir))
    return fail("cannot resolve " + state_dir + ": " + std::strerror(errno));
  if (!knobs.empty() && !store_knobs(dir, knobs, error)) return false;

  const char* old_path = std::getenv("PATH");
  // bin/ of the state first: it holds the grep stand-in that can play a missing grep.
  std::string path =
      bin_dir(dir) + ":" + tools + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin");
  if (!tools_resolve_inside(dir, tools, path, error)) return false;
  if (::setenv("PATH", path.c_str(), 1) != 0 || ::setenv("MMI_SIM_STATE", dir.c_str(), 1) != 0)
    return fail("cannot set the environment");

  if (!record_firmware_view(dir, private_firmware_view(dir)))
    return fail("cannot write " + state_file(dir));
  if (::chdir(dir.c_str()) != 0) return fail("cannot enter " + dir + ": " + std::strerror(errno));
  *resolved = dir;
  return true;
}

}  // namespace

bool phone_session::start(const std::string& state_dir, const std::string& tools_dir,
                          const std::vector<std::string>& knobs, std::string* error) {
  std::string dir = state_dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mmi-sim-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      *error = "cannot create a state directory from " + pattern + ": " + std::strerror(errno);
      return false;
    }
    dir = pattern;
  }
  std::string resolved;
  if (!set_up(dir, tools_dir, knobs, &resolved, error)) {
    if (state_dir.empty() && !remove_tree(dir))
      *error += "; cannot remove the temporary phone in " + dir;
    return false;
  }
  state_dir_ = resolved;
  temporary_ = state_dir.empty();
  return true;
}

bool phone_session::close() {
  if (closed_.exchange(true) || !temporary_) return true;
  return remove_tree(state_dir_);
}

}  // namespace sim
