// Output overrides (knob output.<tool>): what a tool prints instead of its
// own standard output, for scenarios the real tools produce rarely: huge
// output, percent signs and conversions, long lines, NUL bytes, no final
// line feed, or any file's contents.
#pragma once

#include <unistd.h>

#include <string>

#include "common/write_all.h"
#include "sim/knobs.h"

namespace sim {

// Writes all of data to fd. A write error (a reader that closed the pipe,
// with SIGPIPE ignored) ends the process at once, as it would a real tool.
inline void write_all(int fd, const char* data, size_t size) {
  if (mmi::deliver(fd, data, size) != 0) ::_exit(1);
}

// Writes the override (sim/knobs.h: file:PATH relative to the state
// directory, text:TEXT, huge:SIZE bytes of numbered lines, percent signs and
// printf conversions, one long line, NUL bytes inside lines, no final line
// feed) to standard output. Returns false with a reason when a file cannot
// be read.
bool write_override(const output_override& output, const std::string& dir, std::string* error);

}  // namespace sim
