// The time axis under a strip of lanes: ticks a reader counts in, a grid
// over the lanes, and the marks of the stretches drawn compressed.
#pragma once

#include "tools/report/svg_writer.h"
#include "tools/report/time_map.h"
#include "tools/report/timeline_style.h"

namespace mmi::picture {

// The axis under the lanes, its grid over them from grid_top, a compressed
// stretch's mark from f's top; returns the y below it.
double write_axis(svg_writer* svg, const time_map& map, const frame& f, double grid_top,
                  double lanes_bottom);

}  // namespace mmi::picture
