// mmi-host's processes: every command the module starts, from the request
// thread or a worker, and whatever those start in turn, so that none
// outlives mmi-host.
//
// A process whose shell has gone (a daemon a tool started with '&') is no
// longer below mmi-host: it belongs to init. So every process mmi-host
// starts carries a mark in its environment, kMarkVariable=<mmi-host's pid>,
// which its own children inherit. (A child subreaper would keep such
// orphans below mmi-host, but then nobody reaps them as they end, and a
// script that waits with "kill -0" for one it killed waits on a zombie.)
#pragma once

namespace mmi {

constexpr char kMarkVariable[] = "MMI_HOST_RUN";

// Sets the mark for everything started from now on. Call at start.
void mark_our_processes();

// SIGKILLs every live process below this one or carrying its mark, found
// through /proc, again and again until a look finds none (a shell may start
// another meanwhile). Returns how many it ended.
int end_descendants();

}  // namespace mmi
