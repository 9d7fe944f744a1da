// Every command name the module's lines call through the shell, and how the
// simulated phone answers each. A session starts only when the shell that
// runs the module's lines resolves every name as this table says, so that
// no call can reach the machine's own tool of that name (as root, a real
// rmmod unloads a real driver).
#pragma once

#include <cstddef>

namespace sim {

enum class answered_by {
  tool,      // a link to phone-sim among the tools (build/sim/bin)
  stand_in,  // the state directory's bin/: phone-sim playing it, handing over to the machine's
             // program
  builtin,   // the shell's own command: no file of the phone or of the machine runs
};

struct phone_tool {
  const char* name;
  answered_by by;
};

// clang-format off
inline constexpr phone_tool kPhoneTools[] = {
  {"insmod",     answered_by::tool},
  {"rmmod",      answered_by::tool},
  {"ifconfig",   answered_by::tool},
  {"iwpriv",     answered_by::tool},
  {"iwlist",     answered_by::tool},
  {"iwconfig",   answered_by::tool},
  {"iw",         answered_by::tool},
  {"wl",         answered_by::tool},
  {"athtestcmd", answered_by::tool},
  {"grep",       answered_by::stand_in},  // after iwlist and iwconfig: a filter with no effect of its own
  {"echo",       answered_by::builtin},   // the Broadcom firmware-path write
};
// clang-format on

}  // namespace sim
