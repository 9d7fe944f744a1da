/*
 * Sends a run's picture and its trace-event file either to descriptors, for a run already at hand,
 * or to the output files of a timeline_writer when its run ends. Both ways pass a callback that
 * takes the text piece by piece and returns whether the piece was written.
 */
#include "tools/report/timeline_writer.h"

#include <cstring>

#include "common/write_all.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/trace_events.h"

namespace mmi {

namespace {

std::string cannot_write(const char* what, int failed) {
  return std::string("cannot write the ") + what + ": " + std::strerror(failed);
}

}  // namespace

bool write_timeline(const run& r, int svg_fd, int trace_fd, std::string* error) {
  if (svg_fd >= 0) {
    int failed = 0;
    write_timeline_svg(r, [svg_fd, &failed](const std::string& piece) {
      // The error number is kept outside the callback, which can only return yes or no, so that
      // the message can name it afterwards.
      failed = deliver(svg_fd, piece.data(), piece.size());
      return failed == 0;
    });
    if (failed != 0) {
      *error = cannot_write("timeline", failed);
      return false;
    }
  }
  if (trace_fd >= 0) {
    int failed = 0;
    write_trace_events(r, [&](const std::string& piece) {
      failed = deliver(trace_fd, piece.data(), piece.size());
      return failed == 0;
    });
    if (failed != 0) {
      *error = cannot_write("trace-event file", failed);
      return false;
    }
  }
  return true;
}

void timeline_writer::run_ends(const run_state& r) {
  // The recorder takes in the end before whole() is read for either file.
  run_recorder::run_ends(r);
  if (svg_ != nullptr)
    write_timeline_svg(whole(),
                       [this](const std::string& piece) { return svg_->write_record(piece); });
  if (trace_ != nullptr)
    write_trace_events(whole(),
                       [this](const std::string& piece) { return trace_->write_record(piece); });
}

}  // namespace mmi
