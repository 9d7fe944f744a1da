#include "tests/sim/phone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace simtest {

namespace {

std::vector<std::string> child_env(const std::string& dir, const env_vars& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The phone's own knobs come from its file, never from the test's environment.
    if (entry.compare(0, 8, "MMI_SIM_") == 0 || entry.compare(0, 5, "PATH=") == 0) continue;
    env.push_back(entry);
  }
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + sim::bin_dir(dir) + ":" + tools_dir() + ":" +
                (path != nullptr ? path : "/usr/bin:/bin"));
  env.push_back("MMI_SIM_STATE=" + dir);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

int spawn(const std::string& dir, const std::string& line, const env_vars& extra, int out_fd,
          int err_fd, bool own_group = false) {
  std::vector<std::string> env = child_env(dir, extra);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    ::execve("/bin/sh", const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(int pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

std::string tools_dir() { return MMI_SIM_BIN_DIR; }

test_phone::test_phone(const std::vector<std::string>& knobs) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/simtest-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = buf.data();
  std::string cmd = tools_dir() + "/phone-sim init " + dir_;
  for (const std::string& k : knobs) cmd += " '" + k + "'";
  shell_result r = sh(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
}

test_phone::~test_phone() {
  if (!dir_.empty()) sim::remove_tree(dir_);
}

shell_result test_phone::sh(const std::string& line, const env_vars& env) const {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  int pid = spawn(dir_, line, env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  shell_result r;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  r.status = wait_status(pid);
  return r;
}

void test_phone::ok(const std::string& line) const {
  shell_result r = sh(line);
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
}

int test_phone::start(const std::string& line, const env_vars& env) const {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int pid = spawn(dir_, line, env, null_fd, null_fd, true);
  if (pid > 0) ::setpgid(pid, pid);  // also here, so a kill right after start reaches the group
  ::close(null_fd);
  return pid;
}

sim::key_values test_phone::state() const {
  std::string text;
  sim::read_file(sim::state_file(dir_), &text);
  return sim::key_values::parse(text);
}

std::string test_phone::show() const { return sh(tools_dir() + "/phone-sim show " + dir_).out; }

std::vector<std::string> test_phone::calls() const {
  std::string text;
  sim::read_file(sim::calls_file(dir_), &text);
  return lines(text);
}

std::string fixture(const std::string& name) {
  std::string text;
  sim::read_file(std::string(MMI_FIXTURES_DIR) + "/" + name, &text);
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

}  // namespace simtest
