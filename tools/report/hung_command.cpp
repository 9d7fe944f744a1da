/*
 * Looks up the request's command ids, in order, among the commands still running.
 */
#include "tools/report/hung_command.h"

namespace mmi {

std::optional<std::string> running_commands::hung_in(const request& q) const {
  std::optional<std::string> any_thread;
  std::optional<std::string> request_thread;
  for (long id : q.command_ids) {
    auto found = running_.find(id);
    if (found == running_.end()) continue;
    any_thread = found->second.text;
    // Later ids overwrite earlier ones; thread 0's command wins whenever present.
    if (found->second.thread == 0) request_thread = found->second.text;
  }
  return request_thread ? request_thread : any_thread;
}

}  // namespace mmi
