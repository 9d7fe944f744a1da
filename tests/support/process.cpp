#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/clock.h"
#include "host_command.h"

namespace mmi_test {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double kGiveUpAfterS =
    10;  // past the timeout: something outside the group still holds a pipe
constexpr int kPollMs = 10;
constexpr double kSlowReaderS = 1.0;     // a slow reader takes nothing for this long,
constexpr std::size_t kSlowBite = 4096;  // then this much at a time

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool named(const std::string& entry, const std::string& name) {
  return entry.compare(0, name.size() + 1, name + "=") == 0;
}

// The program's environment: ours, less what it must not inherit, with the
// set-up's entries put in.
std::vector<std::string> environment_of(const process_setup& setup) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    for (const auto& [key, value] : setup.env) replaced = replaced || named(text, key);
    for (const std::string& key : setup.env_dropped) replaced = replaced || named(text, key);
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [key, value] : setup.env) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size());
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Live (not zombie) processes of a process group, from /proc.
std::vector<std::string> group_members(pid_t group) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    // A line the kernel writes, its fields past the name always numbers.
    // NOLINTNEXTLINE(cert-err34-c)
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    std::size_t open = line.find('(');
    if (pgrp == group && state != 'Z' && state != 'X') {
      found.push_back(std::to_string(pid) + " " + line.substr(open + 1, close - open - 1));
    }
  }
  closedir(proc);
  return found;
}

// The descriptor standard input starts on, and the end the text is fed to.
int input_fd(const process_setup& setup, int* feed_fd) {
  switch (setup.in) {
    case input::text: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return -1;
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      *feed_fd = fds[1];
      return fds[0];
    }
    case input::file: {
      // Without waiting for a FIFO's writer; the program's reads then block.
      int fd = open(setup.stdin_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    case input::directory: return open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    case input::dev_zero: return open("/dev/zero", O_RDONLY | O_CLOEXEC);
    case input::write_only: return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case input::closed: return -1;
  }
  return -1;
}

// The descriptor an output stream starts on, and the end the test reads.
int output_fd(output kind, int* read_fd) {
  switch (kind) {
    case output::capture:
    case output::slow_nonblocking: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return -1;
      if (kind == output::slow_nonblocking) fcntl(fds[1], F_SETFL, O_NONBLOCK);
      *read_fd = fds[0];
      return fds[1];
    }
    case output::dev_full: return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case output::closed: return -1;
  }
  return -1;
}

// In the child: each stream onto its number, or closed.
void set_up_streams(int in_fd, int out_fd, int err_fd) {
  int wanted[3] = {in_fd, out_fd, err_fd};
  for (int& fd : wanted) {
    if (fd >= 0) fd = fcntl(fd, F_DUPFD, 10);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (wanted[fd] >= 0) {
      dup2(wanted[fd], fd);
    } else {
      close(fd);
    }
  }
  for (int fd : wanted) {
    if (fd >= 0) close(fd);
  }
}

bool signal_due(const process_setup& setup, pid_t pid, clock_type::time_point start) {
  if (setup.signal_when) return setup.signal_when();
  if (!setup.signal_when_running.empty()) {
    std::vector<std::string> members = group_members(pid);
    return std::any_of(members.begin(), members.end(), [&](const std::string& member) {
      return member.substr(member.find(' ') + 1) == setup.signal_when_running;
    });
  }
  return since(start) * 1000 >= setup.signal_after_ms;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
process_result start_process(const process_setup& setup) {
  process_result result;
  std::vector<std::string> argv = setup.argv;
  std::vector<std::string> env = environment_of(setup);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);

  int feed_fd = -1;
  int out_read = -1;
  int err_read = -1;
  int in_fd = input_fd(setup, &feed_fd);
  int out_fd = output_fd(setup.out, &out_read);
  int err_fd =
      output_fd(setup.err == output::capture ? output::capture : output::closed, &err_read);

  // What fits in the pipe goes in before the program starts, so that a
  // script is there whole from its first line, as a file's would be.
  std::size_t fed = 0;
  if (feed_fd >= 0 && !setup.stdin_text.empty()) {
    ssize_t written = write(feed_fd, setup.stdin_text.data(), setup.stdin_text.size());
    if (written > 0) fed = static_cast<std::size_t>(written);
  }

  auto start = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that what it starts ends with it
    signal(SIGPIPE, setup.start_with_sigpipe_ignored ? SIG_IGN : SIG_DFL);
    // As from a terminal: a test runner started in the background by a
    // script has these ignored, and the program would then keep them so.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    set_up_streams(in_fd, out_fd, err_fd);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    execvpe(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  setpgid(pid, pid);  // also from here, whichever runs first

  // Standard input goes in whole and is then closed; a broken pipe (the
  // program exited before reading it all) is not our failure.
  signal(SIGPIPE, SIG_IGN);
  if (feed_fd >= 0 && fed == setup.stdin_text.size()) {
    close(feed_fd);
    feed_fd = -1;
  }
  bool signalled = setup.signal == 0;
  bool exited = false;
  int status = 0;
  while (!exited || out_read >= 0 || err_read >= 0) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      result.seconds = since(start);
      result.end_ms = mmi::monotonic_ms();
      // What it left running, before anything of ours ends it; then the
      // rest of its group, which still holds its standard error open.
      result.left = group_members(pid);
      kill(-pid, SIGKILL);
    }
    if (!exited && since(start) > setup.timeout_s) {
      ADD_FAILURE() << argv[0] << " did not end within " << setup.timeout_s << " s";
      result.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
    }
    if (exited && since(start) > setup.timeout_s + kGiveUpAfterS) break;
    if (!signalled && !exited && signal_due(setup, pid, start)) {
      kill(setup.signal_group ? -pid : pid, setup.signal);
      signalled = true;
    }
    bool slow = setup.out == output::slow_nonblocking && since(start) < kSlowReaderS;
    pollfd fds[3];
    int count = 0;
    if (out_read >= 0 && !slow) fds[count++] = {out_read, POLLIN, 0};
    if (err_read >= 0) fds[count++] = {err_read, POLLIN, 0};
    if (feed_fd >= 0) fds[count++] = {feed_fd, POLLOUT, 0};
    if (count == 0) {
      usleep(kPollMs * 1000);
      continue;
    }
    poll(fds, static_cast<nfds_t>(count), kPollMs);
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == feed_fd) {
        ssize_t written =
            write(feed_fd, setup.stdin_text.data() + fed, setup.stdin_text.size() - fed);
        if (written > 0) fed += static_cast<std::size_t>(written);
        if (written < 0 || fed == setup.stdin_text.size()) {
          close(feed_fd);
          feed_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      bool is_out = fds[i].fd == out_read;
      std::size_t bite =
          is_out && setup.out == output::slow_nonblocking ? kSlowBite : sizeof buffer;
      ssize_t got = read(fds[i].fd, buffer, bite);
      if (got > 0) {
        (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (is_out ? out_read : err_read) = -1;
      }
    }
  }
  for (int fd : {feed_fd, out_read, err_read}) {
    if (fd >= 0) close(fd);
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
    result.status = result.exit_status;
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.status = 128 + result.signal;
  }
  expect_no_sanitizer_report(result.err);
  return result;
}

std::vector<std::string> host_command() {
  return {std::begin(kHostCommand), std::end(kHostCommand)};
}

process_result spawn_host(process_setup setup, const std::vector<std::string>& args) {
  setup.argv = host_command();
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.env_dropped.emplace_back("MMI_TRACE_FILE");
  return start_process(setup);
}

void expect_no_sanitizer_report(const std::string& err) {
  for (const char* marker : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
    std::size_t at = err.find(marker);
    if (at != std::string::npos) {
      ADD_FAILURE() << "sanitizer report in the program's standard error:\n"
                    << err.substr(at, 4000);
      return;
    }
  }
}

}  // namespace mmi_test
