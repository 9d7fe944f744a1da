// What the status of a command (system()'s or pclose()'s result, a raw
// wait status) says about how it ended.
#pragma once

#include <optional>

namespace mmi {

struct command_status {
  bool call_failed = false;      // the status is -1: the command never ran
  std::optional<int> exit_code;  // it exited with this code
  std::optional<int> signal;     // it was killed by this signal
};

command_status decode_status(int status);

// SIGINT or SIGQUIT when the status says the command ended by one, else 0.
// A tool killed by one shows as such when the shell exec()ed it, or when the
// shell died of the same signal, as dash and bash do. A shell that catches
// the signal and exits instead reports 128 plus the signal (mksh, the
// phone's shell, does): that is taken as an interrupt too, since no tool the
// module runs has exit statuses 130 and 131 of its own, and missing a Ctrl-C
// would report a killed test as passed. A tool made to exit with 130
// therefore reads as interrupted. system() ignores both signals in the
// caller while it runs, so this status is the host's only way to learn of
// them.
int interrupt_signal(int status);

}  // namespace mmi
