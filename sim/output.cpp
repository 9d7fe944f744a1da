#include "sim/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/knobs.h"
#include "sim/state.h"

namespace sim {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

namespace {

void put(const std::string& s) { write_all(1, s.data(), s.size()); }

std::string unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char e = in[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 't')
      out += '\t';
    else if (e == '0')
      out += '\0';
    else if (e == 'x' && i + 2 < in.size()) {
      out += static_cast<char>(std::strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else
      out += e;
  }
  return out;
}

// Streams in chunks so that megabytes cost no memory and a reader that stops
// early stops the writer at the next chunk.
void huge(long long size) {
  std::string chunk;
  long long line = 0;
  while (size > 0) {
    chunk.clear();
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

bool write_override(const std::string& source, const std::string& dir, std::string* error) {
  auto colon = source.find(':');
  const std::string kind = source.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : source.substr(colon + 1);
  if (kind == "file") {
    std::string text;
    std::string path = !arg.empty() && arg[0] == '/' ? arg : dir + "/" + arg;
    if (!read_file(path, &text)) {
      *error = "cannot read output file " + path;
      return false;
    }
    put(text);
  } else if (kind == "text") {
    put(unescape(arg));
  } else if (kind == "huge") {
    long long size = 0;
    if (!parse_size(arg, &size)) {
      *error = "bad size in " + source;
      return false;
    }
    huge(size);
  } else if (kind == "percent") {
    put(kPercentText);
  } else if (kind == "long") {
    long long n = 2500;
    if (!arg.empty() && !parse_size(arg, &n)) {
      *error = "bad length in " + source;
      return false;
    }
    std::string line;
    for (long long i = 0; i < n; ++i) line += static_cast<char>('0' + i % 10);
    put(line + "\n");
  } else if (kind == "nul") {
    put(std::string("before\0after\nsecond\0line\n", 25));
  } else if (kind == "nonewline") {
    put("a last line without its line feed");
  } else {
    *error = "unknown output override " + source;
    return false;
  }
  return true;
}

}  // namespace sim
