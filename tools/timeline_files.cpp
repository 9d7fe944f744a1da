#include "tools/timeline_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/timeline_svg.h"
#include "tools/trace_events.h"

namespace mmi_timeline {
namespace {

bool write_file(const std::string& path, const std::string& content, std::string* error) {
  if (path.empty()) return true;
  bool to_stdout = path == "-";
  FILE* out = to_stdout ? stdout : std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  written = std::fflush(out) == 0 && written;
  if (!to_stdout) written = std::fclose(out) == 0 && written;
  if (!written) *error = "cannot write " + path + ": " + std::strerror(errno);
  return written;
}

}  // namespace

bool write_timeline_files(const run& r, const std::string& svg_path, const std::string& trace_path,
                          std::string* error) {
  return write_file(svg_path, svg_path.empty() ? std::string() : timeline_svg(r), error) &&
         write_file(trace_path, trace_path.empty() ? std::string() : trace_events_json(r), error);
}

}  // namespace mmi_timeline
