#include "tools/shim/shell_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tools/shim/sim_clock.h"

namespace shim {
namespace {

constexpr char kShell[] = "/bin/sh";

// The shell's wait status, or -1 with errno. Where the kernel gives a
// process descriptor, the wait is a poll() on it first: a signal reaches a
// thread blocked there at once also under ThreadSanitizer, which holds an
// asynchronous signal back from a thread blocked in a call it does not
// count as blocking (waitpid) until that call returns.
int wait_for_shell(pid_t shell) {
#ifdef SYS_pidfd_open
  int process = static_cast<int>(syscall(SYS_pidfd_open, shell, 0));
  if (process >= 0) {
    pollfd ended{process, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    close(process);
  }
#endif
  int status = 0;
  while (waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The caller's environment, and on the simulated clock the two variables
// by which the command's tools find it (replacing any inherited ones).
class command_environment {
 public:
  explicit command_environment(long id) : added_(shim_clock::command_variables(id)) {
    if (added_.empty()) return;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool ours = false;
      for (const std::string& variable : added_)
        ours = ours || std::strncmp(*entry, variable.c_str(), variable.find('=') + 1) == 0;
      if (!ours) entries_.push_back(*entry);
    }
    for (std::string& variable : added_) entries_.push_back(variable.data());
    entries_.push_back(nullptr);
  }
  char** get() { return added_.empty() ? environ : entries_.data(); }

 private:
  std::vector<std::string> added_;
  std::vector<char*> entries_;
};

// What the C library's system() does, less one thing: it sets SIGINT and
// SIGQUIT to be ignored in the whole process while it waits, so that a
// signal sent to the host alone (not to its process group) would be lost
// and the run would go on. Here the caller's dispositions stay as they are;
// the rest is the same: "sh -c LINE" with the caller's environment and
// signal mask (a disposition the caller ignores stays ignored in the shell,
// a caught one is at its default there), SIGCHLD blocked in the calling
// thread while it waits, the shell's wait status returned, 127 as the exit
// status when no shell could start.
int shell_status(const char* command_line, char** environment) {
  int saved_errno = errno;
  sigset_t child_signal;
  sigset_t caller_mask;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child_signal, &caller_mask);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &caller_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  char shell_name[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell_name, option, const_cast<char*>(command_line), nullptr};
  pid_t shell = 0;
  int status = 0;
  int spawned = posix_spawn(&shell, kShell, nullptr, &attributes, arguments, environment);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    status = W_EXITCODE(127, 0);
  } else {
    status = wait_for_shell(shell);
    if (status == -1) saved_errno = errno;
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  errno = saved_errno;
  return status;
}

}  // namespace

int run_shell(const char* command_line, long id) {
  command_environment environment(id);
  if (command_line == nullptr) return shell_status("exit 0", environment.get()) == 0 ? 1 : 0;
  return shell_status(command_line, environment.get());
}

// Whose tools need the command's variables:
// "sh -c LINE" with its standard output (mode "r") or input ("w") on a pipe,
// as the C library's. The stream and the shell's pid, or null with errno.
FILE* open_shell_stream(const char* command_line, const char* mode, long id, pid_t* shell) {
  bool reading = mode != nullptr && mode[0] == 'r';
  if (command_line == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  int ours = reading ? ends[0] : ends[1];
  int theirs = reading ? ends[1] : ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reading ? 1 : 0);
  command_environment environment(id);
  char shell_name[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell_name, option, const_cast<char*>(command_line), nullptr};
  int spawned = posix_spawn(shell, kShell, &actions, nullptr, arguments, environment.get());
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  FILE* stream = spawned == 0 ? fdopen(ours, reading ? "r" : "w") : nullptr;
  if (stream == nullptr) {
    int error = spawned != 0 ? spawned : errno;
    close(ours);
    if (spawned == 0) {
      int ignored = 0;
      while (waitpid(*shell, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    errno = error;
  }
  return stream;
}

int close_shell_stream(FILE* stream, pid_t shell) {
  std::fclose(stream);
  int status = 0;
  while (waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace shim
