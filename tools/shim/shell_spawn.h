// The shim's own spawn of "sh -c LINE": system()'s shell, which leaves
// SIGINT and SIGQUIT as the host set them, and popen()'s on the simulated
// clock, whose commands' tools find the clock by two variables of their
// environment.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Hidden: only the calls of shim.h are the shim's interface.
namespace shim __attribute__((visibility("hidden"))) {

  // The shell's wait status for the line, as system() gives it; for a null
  // line, as system(): whether a shell is there at all.
  int run_shell(const char* command_line, long id);

  // popen() on the simulated clock: the stream and the shell's pid, or null
  // with errno.
  FILE* open_shell_stream(const char* command_line, const char* mode, long id, pid_t* shell);

  // pclose() of such a stream: the shell's wait status, or -1.
  int close_shell_stream(FILE * stream, pid_t shell);

}  // namespace )
