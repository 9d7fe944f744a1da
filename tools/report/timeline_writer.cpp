#include "tools/report/timeline_writer.h"

#include <cstring>

#include "tools/common/host_stderr.h"
#include "tools/common/write_all.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/trace_events.h"

namespace mmi {

bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error) {
  auto cannot = [error](const char* what, int failed) {
    *error = std::string("cannot write the ") + what + ": " + std::strerror(failed);
    return false;
  };
  if (svg_fd >= 0) {
    int failed = 0;
    write_timeline_svg(r, [svg_fd, &failed](const std::string& piece) {
      failed = deliver(svg_fd, piece.data(), piece.size());
      return failed == 0;
    });
    if (failed != 0) return cannot("timeline", failed);
  }
  if (trace_fd >= 0) {
    std::string text = trace_events_json(r);
    if (int failed = deliver(trace_fd, text.data(), text.size()))
      return cannot("trace-event file", failed);
  }
  return true;
}

void timeline_writer::run_ends(const run& r) {
  if (svg_ != nullptr)
    write_timeline_svg(r, [this](const std::string& piece) { return svg_->write_record(piece); });
  if (trace_ != nullptr) trace_->write_record(trace_events_json(r));
}

}  // namespace mmi
