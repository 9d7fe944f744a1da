// mmi-host's processes: every command the module starts, from the request
// thread or a worker, and whatever those start in turn, stay below
// mmi-host, so that none outlives it.
#pragma once

#include <string>

namespace mmi_cli {

// Makes orphaned descendants (a tool whose shell has gone) children of this
// process instead of init's, so they can still be found. Call at start.
void become_subreaper();

// SIGKILLs every live process below this one, found through /proc, again
// and again until a look finds none (a shell may start another meanwhile).
// Returns how many it ended.
int end_descendants();

// Removes a directory tree without following links or crossing into other
// file systems (a bind mount inside it stays untouched).
bool remove_tree(const std::string& dir);

}  // namespace mmi_cli
