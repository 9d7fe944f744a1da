#include "common/wait_status.h"

#include <sys/wait.h>

#include <csignal>

namespace mmi {

namespace {
constexpr int kShellSignalBase = 128;  // a shell's exit status for "ended by signal N" is 128 + N
}  // namespace

command_status decode_status(int status) {
  command_status decoded;
  if (status == -1) {
    decoded.call_failed = true;
  } else if (WIFEXITED(status)) {
    decoded.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    decoded.signal = WTERMSIG(status);
  }
  return decoded;
}

int interrupt_signal(int status) {
  command_status decoded = decode_status(status);
  for (int signal : {SIGINT, SIGQUIT}) {
    if (decoded.signal == signal || decoded.exit_code == kShellSignalBase + signal) return signal;
  }
  return 0;
}

}  // namespace mmi
