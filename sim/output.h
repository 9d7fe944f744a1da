// Output overrides (knob output.<tool>): what a tool prints instead of its
// own standard output, for scenarios the real tools produce rarely: huge
// output, percent signs and conversions, long lines, NUL bytes, no final
// line feed, or any file's contents.
#pragma once

#include <string>

namespace sim {

// Writes all of data to fd. A write error (a reader that closed the pipe,
// with SIGPIPE ignored) ends the process at once, as it would a real tool.
void write_all(int fd, const char* data, size_t size);

// Writes the override that source names to standard output:
//   file:PATH   the file's bytes (PATH relative to the state directory)
//   text:TEXT   TEXT with the escapes \n \t \\ \0 and \xHH
//   huge:SIZE   SIZE bytes of numbered lines (suffix K or M: powers of 1024)
//   percent     lines full of percent signs and printf conversions
//   long:N      one line of N characters (default 2500), then a line feed
//   nul         lines with NUL bytes inside them
//   nonewline   one line without its final line feed
// Returns false with a reason for a source it does not know.
bool write_override(const std::string& source, const std::string& dir, std::string* error);

}  // namespace sim
