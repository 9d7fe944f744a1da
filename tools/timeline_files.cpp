/*
 * Turns a run into text, one format at a time, and writes each to its descriptor, stopping at the
 * first failure.
 */
#include "tools/timeline_files.h"

#include <cstring>

#include "tools/timeline_svg.h"
#include "tools/trace_events.h"
#include "tools/write_all.h"

namespace mmi_timeline {

bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error) {
  struct output {
    int fd;
    const char* what;
    std::string (*make)(const run&);
  };
  const output outputs[] = {{svg_fd, "timeline", timeline_svg}, {trace_fd, "trace-event file", trace_events_json}};
  for (const output& o : outputs) {
    if (o.fd < 0) continue;
    std::string text = o.make(r);
    // Nonzero is an error number for strerror(); if the second output fails, the picture has
    // already gone to svg_fd.
    if (int failed = mmi_io::deliver(o.fd, text.data(), text.size())) {
      *error = std::string("cannot write the ") + o.what + ": " + std::strerror(failed);
      return false;
    }
  }
  return true;
}

}  // namespace mmi_timeline
