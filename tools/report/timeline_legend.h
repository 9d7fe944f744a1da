// The picture's legend: each swatch and what it means.
#pragma once

#include "tools/report/svg_writer.h"

namespace mmi::picture {

// Swatches and what they mean; returns the y below. A long run's picture
// also has the mark of a part drawn in detail.
double write_legend(svg_writer* svg, double top, bool long_run);

// The y below a legend that starts at top.
double legend_bottom(double top, bool long_run);

}  // namespace mmi::picture
