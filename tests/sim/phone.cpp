/*
 * Runs shell command lines on a throwaway simulated phone directory, and serves tools a clock that
 * a test controls. A test_phone makes its directory, has phone-sim lay it out and removes it when
 * destroyed; sh and start both launch through spawn, but sh collects output and status while start
 * leaves the pid for its caller to reap. A served_clock answers tools from its own thread over a
 * Unix socket, which they find through the variables from env. That thread and the test share the
 * time and the list of sleeps under one mutex.
 */
#include "tests/sim/phone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace simtest {

namespace {

std::vector<std::string> child_env(const std::string& dir, const env_vars& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // PATH is dropped because it is rebuilt below; two entries of one name would leave it to the
    // shell which one counts.
    std::string entry = *e;
    // The phone's own knobs come from its file, never from the test's environment.
    if (entry.compare(0, 8, "MMI_SIM_") == 0 || entry.compare(0, 5, "PATH=") == 0) continue;
    env.push_back(entry);
  }
  const char* path = std::getenv("PATH");
  // Order decides which tool runs: the state's own bin, then the simulated tools, and the
  // machine's directories only for names found in neither.
  env.push_back("PATH=" + sim::bin_dir(dir) + ":" + tools_dir() + ":" +
                (path != nullptr ? path : "/usr/bin:/bin"));
  env.push_back("MMI_SIM_STATE=" + dir);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Builds all strings and pointers before the fork: the test process may have a clock thread, and
// the child of a threaded process may make only async-signal-safe calls until it execs, which
// rules out allocating. A negative out_fd or err_fd leaves that stream inherited.
int spawn(const std::string& dir, const std::string& line, const env_vars& extra, int out_fd,
          int err_fd, bool own_group = false) {
  std::vector<std::string> env = child_env(dir, extra);
  std::vector<char*> envp;
  envp.reserve(env.size());
  // These pointers refer into env, so env must not change or go away before the exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    // The duplicate does not inherit close-on-exec, so streams 1 and 2 survive the exec while the
    // O_CLOEXEC originals close.
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    ::execve("/bin/sh", const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Folds both ways of ending into one number: exit 3 gives 3, death by SIGKILL (9) gives 137.
int wait_status(int pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

// --- served_clock --------------------------------------------------------------

struct served_clock::state {
  long long hold_ms;
  std::string name;
  int listener = -1;
  int wake[2] = {-1, -1};  // written to stop the thread
  mutable std::mutex lock;
  mutable std::condition_variable asked;
  long long now_ns = 1000LL * 1000 * 1000 * 1000;  // 1000 s: far from 0, a whole ms
  std::vector<long long> sleeps_ms;
  std::thread server;

  std::string answer() {
    std::lock_guard<std::mutex> hold(lock);
    return std::to_string(now_ns) + "\n";
  }

  // The answer to a line, or "" for a sleep that is held.
  std::string take(const std::string& line) {
    // With no sleep held, "sleep 1 5000000" at the initial time records 5, moves the clock to
    // 1000005000000 and replies with that number. A line that does not parse as a sleep just gets
    // the current time.
    long command = 0;
    long long ns = 0;
    if (std::sscanf(line.c_str(), "sleep %ld %lld", &command, &ns) == 2) {  // NOLINT(cert-err34-c)
      std::lock_guard<std::mutex> hold(lock);
      // Recorded before the hold is decided, so wait_for_sleeps also sees sleeps that will get no
      // answer.
      sleeps_ms.push_back(ns / 1000000);
      asked.notify_all();
      if (hold_ms >= 0 && ns / 1000000 >= hold_ms) return "";
      now_ns += ns;
      // Formatted here rather than through answer(), which would lock the same non-recursive mutex
      // again.
      return std::to_string(now_ns) + "\n";
    }
    return answer();
  }

  // NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
  void serve() {
    std::map<int, std::string> tools;  // fd: what it sent so far
    for (;;) {
      // Rebuilt each round: slots 0 and 1 are fixed, connected tools start at 2. A tool accepted
      // in this round is first read in the next.
      std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const auto& [fd, text] : tools) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) tools[fd];
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[256];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        std::string& text = tools[fds[i].fd];
        if (n <= 0) {
          ::close(fds[i].fd);
          tools.erase(fds[i].fd);
          continue;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // A read may end mid-line or carry several lines: "now\nsleep 1 5" answers the first and
        // keeps "sleep 1 5" until its newline arrives.
        for (std::size_t end; (end = text.find('\n')) != std::string::npos;) {
          std::string reply = take(text.substr(0, end));
          text.erase(0, end + 1);
          // MSG_NOSIGNAL turns a vanished tool into an error here instead of a SIGPIPE that would
          // end the test process. A held sleep sends nothing and keeps its connection open.
          if (!reply.empty() && ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            break;
        }
      }
    }
    for (const auto& [fd, text] : tools) ::close(fd);
  }
};

served_clock::served_clock(long long hold_ms) : state_(new state) {
  static std::atomic<int> made{0};
  state_->hold_ms = hold_ms;
  // The pid separates test processes running at once, the counter separates clocks within one.
  state_->name = "mmi-test-clock-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, state_->name.data(), state_->name.size());  // abstract
  // An abstract name is delimited by this length alone, so passing the whole structure would make
  // the trailing zeros part of the name.
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + state_->name.size());
  state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->listener < 0 ||
      ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(state_->listener, 64) != 0 || ::pipe2(state_->wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot serve a clock: " << std::strerror(errno);
    return;
  }
  // Started last, once the descriptors and name it relies on are set; after a failure above there
  // is no thread to join.
  state_->server = std::thread([s = state_] { s->serve(); });
}

served_clock::~served_clock() {
  // The thread must be joined before its descriptors are closed and the state it uses is deleted.
  if (state_->server.joinable()) {
    char byte = 0;
    if (::write(state_->wake[1], &byte, 1) != 1) ADD_FAILURE() << "cannot stop the served clock";
    state_->server.join();
  }
  for (int fd : {state_->listener, state_->wake[0], state_->wake[1]})
    if (fd >= 0) ::close(fd);
  delete state_;
}

env_vars served_clock::env() const {
  // The command number names whose turn a sleep lends; one command here.
  return {{"MMI_CLOCK_SOCKET", state_->name}, {"MMI_CLOCK_COMMAND", "1"}};
}

double served_clock::now_ms() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return static_cast<double>(state_->now_ns) / 1e6;
}

void served_clock::advance_ms(long long ms) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->now_ns += ms * 1000000;
}

std::vector<long long> served_clock::sleeps_ms() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->sleeps_ms;
}

bool served_clock::wait_for_sleeps(std::size_t count, double seconds) const {
  std::unique_lock<std::mutex> hold(state_->lock);
  // Counts sleeps since the clock was made, so ones asked before this call count too.
  return state_->asked.wait_for(hold, std::chrono::duration<double>(seconds),
                                [&] { return state_->sleeps_ms.size() >= count; });
}

std::string tools_dir() { return MMI_SIM_BIN_DIR; }

test_phone::test_phone(const std::vector<std::string>& knobs) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/simtest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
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
  int out[2];
  int err[2];
  // A failure here returns the default result, whose status is -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  int pid = spawn(dir_, line, env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  shell_result r;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  // Both pipes are drained together; reading one to its end first could block forever once the
  // command filled the other.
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
        // poll skips negative descriptors, so the finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Reached after both streams end, so a background process still holding either one keeps sh
  // waiting.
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

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but the final newline adds no empty
// entry. Empty text gives no lines.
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

// Matches do not overlap: "aa" occurs once in "aaa". The needle must not be empty, since the
// search advances by its length.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

}  // namespace simtest
