/*
 * Passes each reply of the host library through the run on its way to the reply descriptor, and
 * ends the run when the write fails.
 */
#include "tools/host/replies.h"

#include <cstddef>
#include <string>

#include "common/clock.h"
#include "common/write_all.h"
#include "host/libmmi.h"
#include "tools/host/ending.h"
#include "tools/run/run_core.h"

namespace mmi {

namespace {

struct reply_route {
  run_core* core;
  int reply_fd;
};

void take_reply(const char* text, std::size_t length, void* context) {
  auto* route = static_cast<reply_route*>(context);
  // The run sees the reply first, and one it turns down is not written.
  if (!route->core->reply_arrives(std::string(text, length), monotonic_ms())) return;
  if (int error = deliver(route->reply_fd, text, length))
    run_ending::instance().end(ending::undelivered, 0, error);
}

}  // namespace

void route_replies(run_core* core, int reply_fd) {
  // Module threads may send a reply while the process exits: never freed.
  libmmi::set_reply_sink(take_reply, new reply_route{core, reply_fd});
}

}  // namespace mmi
