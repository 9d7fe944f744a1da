// The picture's time scale.
#pragma once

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

}  // namespace mmi
