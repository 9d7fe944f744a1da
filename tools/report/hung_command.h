// What a request that timed out was waiting for: the module's commands
// still running when its time ran out. The notes, the JUnit file and the
// report each keep one of these from the command events they receive, so
// a timeout names the command it hung in without the whole run kept.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tools/run/run_model.h"

namespace mmi {

class running_commands {
 public:
  void started(const command& c) { running_[c.id] = {c.thread, c.text}; }
  void ended(const command& c) { running_.erase(c.id); }

  // Of the commands the request started, the last one still running, or
  // none. The request thread's own command comes first: a worker's command
  // that outlives its request is not what held the module up.
  [[nodiscard]] std::optional<std::string> hung_in(const request& q) const;

 private:
  struct running {
    int thread = 0;
    std::string text;
  };
  std::map<long, running> running_;  // by id
};

}  // namespace mmi
