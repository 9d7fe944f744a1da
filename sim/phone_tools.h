// Every command name the module's lines call through the shell, and how the
// simulated phone answers each. A session starts only when the shell that
// runs the module's lines resolves every name as this table says, so that
// no call can reach the machine's own tool of that name (as root, a real
// rmmod unloads a real driver).
#pragma once

#include <cstddef>

namespace sim {

enum class Provided {
  tool,      // a link to phone-sim among the tools (build/sim/bin)
  stand_in,  // the state directory's bin/: phone-sim playing it, handing over to the machine's program
  builtin,   // the shell's own command: no file of the phone or of the machine runs
};

struct PhoneTool {
  const char* name;
  Provided by;
};

// clang-format off
inline constexpr PhoneTool kPhoneTools[] = {
  {"insmod",     Provided::tool},
  {"rmmod",      Provided::tool},
  {"ifconfig",   Provided::tool},
  {"iwpriv",     Provided::tool},
  {"iwlist",     Provided::tool},
  {"iwconfig",   Provided::tool},
  {"iw",         Provided::tool},
  {"wl",         Provided::tool},
  {"athtestcmd", Provided::tool},
  {"grep",       Provided::stand_in},  // after iwlist and iwconfig: a filter with no effect of its own
  {"echo",       Provided::builtin},   // the Broadcom firmware-path write
};
// clang-format on

}  // namespace sim
