// Every command name the module's lines call through the shell, and how the
// simulated phone answers each. A session starts only when the shell that
// runs the module's lines resolves every name as this table says, so that
// no call can reach the machine's own tool of that name (as root, a real
// rmmod unloads a real driver). The tools come from sim/tool_names.def.
#pragma once

#include <cstddef>

namespace sim {

enum class answered_by {
  tool,      // a link to phone-sim among the tools (build/sim/bin)
  stand_in,  // the state's bin/: phone-sim playing it, handing over to the machine's program
  builtin,   // the shell's own command: no file of the phone or of the machine runs
};

struct phone_tool {
  const char* name;
  answered_by by;
};

inline constexpr phone_tool kPhoneTools[] = {
#define MMI_SIM_TOOL(name) {#name, answered_by::tool},
#include "sim/tool_names.def"
#undef MMI_SIM_TOOL
    // After iwlist and iwconfig: a filter with no effect of its own.
    {"grep", answered_by::stand_in},
    // The Broadcom firmware-path write.
    {"echo", answered_by::builtin},
};

}  // namespace sim
