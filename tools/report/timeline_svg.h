// The run as one self-contained SVG picture: a lane per thread with a bar
// per command, the requests as bands across the lanes, replies as marks,
// a time axis that compresses long idle stretches. No script and no
// outside file, so it opens anywhere and can be mailed as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/run/run_model.h"

namespace mmi {

// Maps run time to picture x: linear, except that idle stretches (no
// command running, no request starting or ending, no reply) longer than
// a threshold shrink to a fixed narrow break.
class time_map {
 public:
  struct segment {
    double from_ms;
    double to_ms;
    double x0;
    double x1;
    bool compressed;
  };

  time_map(const run& r, double left, double width);
  [[nodiscard]] double x(double ms) const;
  // Whether a compressed stretch lies within [from_ms, to_ms].
  [[nodiscard]] bool compressed_within(double from_ms, double to_ms) const;
  [[nodiscard]] double origin_ms() const { return origin_ms_; }
  [[nodiscard]] double px_per_ms() const { return px_per_ms_; }
  [[nodiscard]] const std::vector<segment>& segments() const { return segments_; }

 private:
  double origin_ms_ = 0;
  double px_per_ms_ = 1;
  std::vector<segment> segments_;
};

// Takes each piece of the picture in turn; false stops the writing.
using svg_sink = std::function<bool(const std::string& piece)>;

// The picture, written in pieces of some kilobytes as it is drawn, never
// held whole. A run of a few hundred requests is drawn whole; a longer one
// as an overview of all of it, the requests that did not pass with their
// neighbours in detail, and a table of those. False when put refused a
// piece.
bool write_timeline_svg(const run& drawn, const svg_sink& put);

// The whole picture as one text.
std::string timeline_svg(const run& drawn);

}  // namespace mmi
