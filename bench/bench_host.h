// A host for the in-process benchmarks: the module's objects are linked in
// and call this instead of libmmi. It counts what the module sends and
// formats each reply into a buffer of its own, so that it allocates nothing
// and what a benchmark measures is the module's work. (The white-box tests'
// recording fake, tests/module/fake_host.h, keeps every reply in a vector
// under a lock: that allocating and locking would be in the figures.)
#pragma once

#include <cstddef>

namespace bench_host {

// Replies since the last reset: how many and how many bytes.
void reset_replies();
std::size_t reply_count();
std::size_t reply_bytes();

// Whether the module registered itself when it was loaded.
bool module_registered();

}  // namespace bench_host
