/*
 * Runs mmi-host as a child in a process group of its own and gathers its output, exit status and
 * leftover processes. Arguments, environment and descriptors are prepared before the fork; the
 * child only moves descriptors into place and executes. The parent then loops in short waits,
 * reaping the child, sending the requested signal once it is due and draining the pipes until the
 * child has ended and both are closed. The /proc scan serves twice: to spot the process that
 * triggers a signal, and to list survivors, which must happen before the group is killed.
 */
#include "tests/cli/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "tests/support/host_run.h"

extern char** environ;

namespace cli_test {

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Live (not zombie) processes of a process group, from /proc.
std::vector<std::string> group_members(pid_t group) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" are not processes; only a wholly numeric name is a pid.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    // The name stands in parentheses and may itself hold spaces or ')', so the last ')' ends it:
    // in "42 (a) b) S 1 40" the name is "a) b", the state S, the parent 1 and the group 40.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    std::size_t open = line.find('(');
    if (pgrp == group && state != 'Z' && state != 'X') {
      found.push_back(std::to_string(pid) + " " + line.substr(open + 1, close - open - 1));
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string temp_file_with(const std::string& text) {
  char path[] = "/tmp/mmi-cli-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

spawn_result spawn_host(const spawn_setup& setup) {
  spawn_result result;
  std::vector<std::string> argv = mmi_test::host_command();
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = text.compare(0, 15, "MMI_TRACE_FILE=") == 0;
    // The "=" is part of the comparison, so a key A replaces A=1 but leaves AB=1 in place.
    for (const auto& [key, value] : setup.env) replaced = replaced || text.compare(0, key.size() + 1, key + "=") == 0;
    if (!replaced) env.push_back(text);
  }
  for (const auto& [key, value] : setup.env) env.push_back(key + "=" + value);
  // These point into the strings of argv and env, so neither vector may change from here until
  // execve.
  std::vector<char*> argv_pointers, env_pointers;
  for (std::string& arg : argv) argv_pointers.push_back(&arg[0]);
  argv_pointers.push_back(nullptr);
  for (std::string& entry : env) env_pointers.push_back(&entry[0]);
  env_pointers.push_back(nullptr);

  std::string input_file;
  int in_fd = -1;
  switch (setup.in) {
    case input::text:
      input_file = temp_file_with(setup.stdin_text);
      in_fd = open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case input::directory: in_fd = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC); break;
    case input::dev_zero: in_fd = open("/dev/zero", O_RDONLY | O_CLOEXEC); break;
    case input::write_only: in_fd = open("/dev/null", O_WRONLY | O_CLOEXEC); break;
    case input::closed: break;
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int out_fd = -1, err_fd = -1;
  if (setup.out == output::capture || setup.out == output::slow_nonblocking) {
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    // The flag belongs to the pipe's write end and is kept through dup2, so mmi-host finds its
    // standard output non-blocking while the read end here stays blocking.
    if (setup.out == output::slow_nonblocking) fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
    out_fd = out_pipe[1];
  } else if (setup.out == output::dev_full) {
    out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  }
  if (setup.err == output::capture) {
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    err_fd = err_pipe[1];
  }

  auto start = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    // Each stream onto its number, or closed.
    int wanted[3] = {in_fd, out_fd, err_fd};
    // Copies at 10 or above come first, since a descriptor opened earlier may itself be 0, 1 or 2,
    // and dup2 for one stream would overwrite another's source. F_DUPFD copies lack close-on-exec,
    // so they are closed by hand afterwards.
    for (int fd = 0; fd < 3; ++fd) {
      if (wanted[fd] >= 0) {
        int copy = fcntl(wanted[fd], F_DUPFD, 10);
        wanted[fd] = copy;
      }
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
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
  }
  // Set on both sides of the fork because either may run first, and kill(-pid) needs the group to
  // exist.
  setpgid(pid, pid);
  // The parent's copies of the write ends must go, or the pipes would never reach their end.
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  int readers[2] = {out_pipe[0], err_pipe[0]};
  // With no signal asked for, it counts as already sent.
  bool signalled = setup.signal == 0;
  bool exited = false;
  int status = 0;
  while (!exited || readers[0] >= 0 || readers[1] >= 0) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      result.seconds = since(start);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      result.end_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
      // What it left running, before anything of ours ends it.
      result.left = group_members(pid);
      // Ends survivors that may hold a pipe open, so that the readers can reach the end.
      kill(-pid, SIGKILL);
    }
    if (!exited && since(start) > setup.timeout_s) {
      ADD_FAILURE() << "mmi-host did not end within " << setup.timeout_s << " s";
      kill(-pid, SIGKILL);
    }
    // A process that left the group can still hold a pipe, so draining stops ten seconds past the
    // timeout.
    if (exited && since(start) > setup.timeout_s + 10) break;
    bool due = false;
    if (setup.signal_when) {
      due = setup.signal_when();
    } else if (!setup.signal_when_running.empty()) {
      for (const std::string& member : group_members(pid)) {
        due = due || member.substr(member.find(' ') + 1) == setup.signal_when_running;
      }
    } else {
      due = since(start) * 1000 >= setup.signal_after_ms;
    }
    if (!signalled && !exited && due) {
      kill(setup.signal_group ? -pid : pid, setup.signal);
      signalled = true;
    }
    // A slow reader: nothing for the first second, then small bites.
    bool slow = setup.out == output::slow_nonblocking && since(start) < 1.0;
    pollfd fds[2];
    int count = 0;
    for (int fd : readers) {
      // With standard output left out of the poll at first, enough output fills its pipe and
      // mmi-host's writes meet EAGAIN.
      if (fd >= 0 && !(slow && fd == readers[0])) fds[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) {
      usleep(10000);
      continue;
    }
    poll(fds, static_cast<nfds_t>(count), 10);
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      std::size_t bite = setup.out == output::slow_nonblocking && fds[i].fd == readers[0] ? 4096 : sizeof buffer;
      ssize_t got = read(fds[i].fd, buffer, bite);
      std::string& sink = fds[i].fd == readers[0] ? result.out : result.err;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == readers[0] ? readers[0] : readers[1]) = -1;
      }
    }
  }
  for (int fd : readers) {
    if (fd >= 0) close(fd);
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // SIGTERM is 15, so a child it ended gives 143, as a shell would report.
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  if (!input_file.empty()) std::remove(input_file.c_str());
  mmi_test::expect_no_sanitizer_report(result.err);
  return result;
}

}  // namespace cli_test
