// A run of a few hundred requests and a few dozen threads, drawn whole:
// every request, command and reply to one scale (but for long quiet
// stretches); and the picture's head, which a long run's picture shares.
#pragma once

#include "tools/report/svg_writer.h"
#include "tools/run/run_model.h"

namespace mmi::picture {

// The SVG's opening, its patterns, background and headline.
void write_head(svg_writer* svg, const run& r, double height);

bool write_whole(const run& drawn, const svg_sink* put);

}  // namespace mmi::picture
