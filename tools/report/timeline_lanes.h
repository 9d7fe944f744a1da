// The picture's lanes: a lane per thread (or per few that took turns, in a
// long run's detail), a row per overlapping command, a bar per command.
#pragma once

#include <map>
#include <vector>

#include "tools/report/svg_writer.h"
#include "tools/report/time_map.h"
#include "tools/report/timeline_style.h"

namespace mmi::picture {

struct lane_layout {
  std::vector<int> threads;  // one, or those that took turns on a shared lane
  double top;
  double height;
  std::map<long, int> row_of;  // command id -> row within the lane
  int rows = 1;

  [[nodiscard]] int thread() const { return threads.front(); }
  [[nodiscard]] bool holds(int thread) const {
    return std::find(threads.begin(), threads.end(), thread) != threads.end();
  }
};

// The lanes from top down; reuse: threads that took turns share a lane.
std::vector<lane_layout> lay_out_lanes(const run& r, double top, bool reuse);

// The bars' patterns, once at the picture's head.
void write_defs(svg_writer* svg);

void write_lanes(svg_writer* svg, const run& r, const time_map& map,
                 const std::vector<lane_layout>& lanes);

}  // namespace mmi::picture
