// The module's replies: each one into the run, then verbatim to the
// requester's standard output. A reply that standard output does not take
// (a full disk, a closed reader) is not lost in silence: it ends the run. A
// full non-blocking standard output is waited for.
#pragma once

namespace mmi {

class run_core;

// Makes the host library hand every reply to the run and to reply_fd.
void route_replies(run_core* core, int reply_fd);

}  // namespace mmi
