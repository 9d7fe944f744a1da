// What lies across the lanes: a band per request, coloured and labelled by
// outcome, a band per pause of the script, and the replies as marks.
#pragma once

#include "tools/report/svg_writer.h"
#include "tools/report/time_map.h"
#include "tools/report/timeline_style.h"

namespace mmi::picture {

void write_bands(svg_writer* svg, const run& r, const time_map& map, const frame& f,
                 double lanes_bottom);
void write_pauses(svg_writer* svg, const run& r, const time_map& map, const frame& f,
                  double lanes_bottom);
void write_replies(svg_writer* svg, const run& r, const time_map& map, const frame& f);

}  // namespace mmi::picture
