// Stands in for the simulated phone in a tree that does not have it yet, so
// mmi-host still builds; --sim then says so and stops.
#include "sim/session.h"

namespace sim {

bool start_session(const std::string&, const std::string&, const std::vector<std::string>&, std::string*,
                   std::string* error) {
  *error = "this build has no simulated phone (sim/ is missing)";
  return false;
}

}  // namespace sim
