/*
 * Rearranges descriptors 0, 1 and 2 so that replies, requests and the module's output do not mix.
 * open_standard_descriptors has to come first, since its record is how standard_stream_problem
 * knows what was closed once /dev/null fills the gaps. take_standard_streams then moves the real
 * input and output aside. route_module_output may follow only after that, because it can replace
 * descriptor 1, which until then still carries the replies.
 */
#include "tools/host/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/host_stderr.h"
#include "tools/report/progress_line.h"

namespace mmi {

closed_streams open_standard_descriptors() {
  closed_streams closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) closed.input = true;
    if (fd == 1) closed.output = true;
    // open() returns the lowest free number, so going up from 0 it normally lands on fd itself:
    // with 0 and 1 closed, the first pass fills 0 and the second gets 1. The dup2 below serves the
    // other case.
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  return closed;
}

std::string standard_stream_problem(const closed_streams& closed, bool requests_given) {
  if (closed.output) return "standard output is closed; the replies would be lost";
  if (requests_given) return "";
  if (closed.input) return "standard input is closed; give the requests as arguments or on it";
  int flags = fcntl(0, F_GETFL);
  // The access mode is a value within the flags, not a bit of its own, so it is masked out before
  // comparing.
  if (flags != -1 && (flags & O_ACCMODE) == O_WRONLY)
    return "standard input is open for writing only";
  struct stat info {};
  if (fstat(0, &info) == 0 && S_ISDIR(info.st_mode)) return "standard input is a directory";
  return "";
}

int open_output_file(const std::string& path, const char* what, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    *error = std::string("cannot write ") + what + " " + path + ": " + std::strerror(errno);
  return fd;
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  // Without a known working directory the path stays relative.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool take_standard_streams(moved_streams* moved, std::string* error) {
  // Text still buffered belongs to the real standard output; flushed after the dup2 below, it
  // would go to standard error.
  std::fflush(stdout);
  // The 3 keeps the copies clear of the standard numbers, and close-on-exec keeps them from the
  // commands the module runs.
  moved->reply_fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  moved->request_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (moved->reply_fd < 0) {
    *error = "cannot duplicate standard output";
    return false;
  }
  dup2(2, 1);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

bool send_module_output(const std::string& path, std::string* error) {
  int log = open_output_file(absolute(path), "module log", error);
  if (log < 0) return false;
  // Copied before descriptor 2 is replaced, as afterwards the old standard error could not be
  // reached through it.
  int terminal = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0) {
    *error =
        std::string("cannot send the module's output to ") + path + ": " + std::strerror(errno);
    return false;
  }
  // Descriptors 1 and 2 keep the file open. dup2 does not pass on close-on-exec, so commands the
  // module runs write there too.
  close(log);
  set_host_stderr(terminal);
  return true;
}

int pipe_module_output(std::string* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for the module's output: ") + std::strerror(errno);
    return -1;
  }
  int terminal = fcntl(2, F_DUPFD_CLOEXEC, 3);
  // The write end stays blocking: a module that writes faster than the
  // terminal shows waits, as it would on the terminal itself.
  if (terminal < 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 || dup2(ends[1], 1) < 0 ||
      dup2(ends[1], 2) < 0) {
    *error = std::string("cannot send the module's output through a pipe: ") + std::strerror(errno);
    return -1;
  }
  close(ends[1]);
  set_host_stderr(terminal);
  return ends[0];
}

bool route_module_output(const std::string& module_log, progress_line* line, std::string* error) {
  if (!module_log.empty()) return send_module_output(module_log, error);
  if (line == nullptr) return true;
  int relayed = pipe_module_output(error);
  if (relayed < 0) return false;
  // The line has to keep draining this end: once the pipe is full, the module's next write waits.
  line->relay_module_output(relayed);
  return true;
}

}  // namespace mmi
