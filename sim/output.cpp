/*
 * Writes one of seven replacement outputs to standard output, chosen by the kind stored in the
 * override. Small outputs are built whole in memory and written once, while the huge one goes out
 * chunk by chunk. Both routes end in write_all, which exits the process when a write fails, so a
 * false return means just that the named file could not be read.
 */
#include "sim/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/knobs.h"
#include "sim/state.h"

namespace sim {

namespace {

void put(const std::string& s) { write_all(1, s.data(), s.size()); }

// Streams in chunks so that megabytes cost no memory and a reader that stops
// early stops the writer at the next chunk.
void huge(long long size) {
  std::string chunk;
  long long line = 0;
  while (size > 0) {
    chunk.clear();
    // Whole lines are added until the chunk passes its limit or the remaining size, then the
    // excess is cut. A size of 100 makes two 68-byte lines, 136 bytes, cut to 100, so the output
    // may end mid-line.
    while (chunk.size() < 65536 && static_cast<long long>(chunk.size()) < size) {
      char text[80];
      int n = std::snprintf(text, sizeof text,
                            "huge output line %010lld of the simulated phone, padding padding\n",
                            ++line);
      chunk.append(text, static_cast<size_t>(n));
    }
    if (static_cast<long long>(chunk.size()) > size) chunk.resize(static_cast<size_t>(size));
    put(chunk);
    size -= static_cast<long long>(chunk.size());
  }
}

const char kPercentText[] =
    "rx packets: 100% of %s expected %n\n"
    "%d%% done %x %p %s%s%s%s %n%n%n\n"
    "%1$s %*d %-10s %.99999f %ls %lln %c%c\n"
    "100%\n";

}  // namespace

bool write_override(const output_override& output, const std::string& dir, std::string* error) {
  using source = output_override::source;
  switch (output.what) {
    case source::file: {
      std::string text;
      const std::string path = output.text[0] == '/' ? output.text : dir + "/" + output.text;
      if (!read_file(path, &text)) {
        *error = "cannot read output file " + path;
        return false;
      }
      put(text);
      break;
    }
    case source::text: put(output.text); break;
    case source::huge: huge(output.size); break;
    case source::percent: put(kPercentText); break;
    case source::long_line: {
      std::string line;
      // A size of 12 gives 012345678901, and the line feed comes on top, 13 bytes in all.
      for (long long i = 0; i < output.size; ++i) line += static_cast<char>('0' + i % 10);
      put(line + "\n");
      break;
    }
    // The explicit length keeps the bytes after the first NUL, where a plain C string would end.
    // It must match the literal: 25 bytes, both NULs and both line feeds included.
    case source::nul: put(std::string("before\0after\nsecond\0line\n", 25)); break;
    case source::no_newline: put("a last line without its line feed"); break;
  }
  return true;
}

}  // namespace sim
