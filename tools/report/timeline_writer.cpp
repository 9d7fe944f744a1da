#include "tools/report/timeline_writer.h"

#include <cstring>

#include "tools/common/host_stderr.h"
#include "tools/common/write_all.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/trace_events.h"

namespace mmi {

bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error) {
  struct output {
    int fd;
    const char* what;
    std::string (*make)(const run&);
  };
  const output outputs[] = {{svg_fd, "timeline", timeline_svg},
                            {trace_fd, "trace-event file", trace_events_json}};
  for (const output& o : outputs) {
    if (o.fd < 0) continue;
    std::string text = o.make(r);
    if (int failed = deliver(o.fd, text.data(), text.size())) {
      *error = std::string("cannot write the ") + o.what + ": " + std::strerror(failed);
      return false;
    }
  }
  return true;
}

void timeline_writer::run_ends(const run& r) {
  if (svg_ != nullptr) svg_->write_record(timeline_svg(r));
  if (trace_ != nullptr) trace_->write_record(trace_events_json(r));
}

}  // namespace mmi
