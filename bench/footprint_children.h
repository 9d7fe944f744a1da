// The footprint benchmark's child processes: each load and each phase runs
// in one of its own and answers through a pipe; and the library's size as
// built and stripped.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace footprint {

struct child_pipe {
  pid_t pid = -1;
  int read_fd = -1;
};

// Read ends this process still holds: a later child must not inherit them,
// or its descriptor count would tell of its siblings.
extern std::vector<int> g_open_read_ends;

// Runs body(write end) in a child that then exits with 0.
template <class Body>
child_pipe fork_with_pipe(Body body) {
  int fds[2];
  child_pipe child;
  if (pipe(fds) != 0) return child;
  std::fflush(stdout);  // or the child would print our buffered text again
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    for (int fd : g_open_read_ends) close(fd);
    body(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  child.read_fd = fds[0];
  g_open_read_ends.push_back(fds[0]);
  return child;
}

// All the child wrote, once it has exited; its exit status in *exit_status
// (-1 when it did not exit normally).
std::string collect(child_pipe child, int* exit_status = nullptr);

long file_size(const std::string& path);

// The size of a stripped copy of the module (strip --strip-all); -1 when
// it cannot be made.
long stripped_size(const std::string& module_path, const std::string& strip);

}  // namespace footprint
