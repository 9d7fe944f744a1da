// rmmod NAME: unload a simulated driver module by the name it registered.
//
// A driver takes its interface and its test state with it: unloading "wlan"
// forgets the WCN test switch, transmit and receive state, and wlan0 goes
// away once no loaded driver provides it.
#include <string>

#include "sim/tool.h"

namespace sim {

int run_rmmod(tool_call& c) {
  if (c.args.empty()) return fail(c, 1, "rmmod: ERROR: missing module name.");
  std::string name = c.args[0];
  // Like kmod, accept a file name too: the module's name is its base name.
  if (name.find('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0) name.resize(name.size() - 3);

  if (!module_loaded(c.state, name))
    return fail(c, 1, "rmmod: ERROR: Module " + name + " is not currently loaded");
  std::string users;
  for (const std::string& other : loaded_modules(c.state)) {
    if (c.state.get("mod." + other + ".depends") == name)
      users += (users.empty() ? "" : " ") + other;
  }
  if (!users.empty()) return fail(c, 1, "rmmod: ERROR: Module " + name + " is in use by: " + users);

  std::string kind = c.state.get("mod." + name + ".kind");
  c.state.erase_prefix("mod." + name + ".");
  if (kind == "wcn") c.state.erase_prefix("wcn.");
  if (kind == "ath") c.state.erase_prefix("ath.");
  if (wlan0_driver(c.state, c.knobs).empty()) c.state.erase_prefix("if.");
  return 0;
}

}  // namespace sim
