/*
 * Draws a whole run as one SVG. The vertical layout is worked out first, from the lanes down to
 * the table, because the head at the top already carries the total height. Then the parts are
 * written one after the other through an svg_writer made with put.
 */
#include "tools/report/timeline_whole.h"

#include "tools/report/timeline_axis.h"
#include "tools/report/timeline_bands.h"
#include "tools/report/timeline_lanes.h"
#include "tools/report/timeline_legend.h"
#include "tools/report/timeline_table.h"
#include "tools/report/timeline_text.h"

namespace mmi::picture {
// Leaves the svg element open; the caller writes the closing tag after its own content.
void write_head(svg_writer* svg, const run& r, double height) {
  svg->out() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg->out() += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
                "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
                num(height) + "\" font-family=\"DejaVu Sans Mono, monospace\">\n";
  write_defs(svg);
  svg->rect(0, 0, kWidth, height, "class=\"background\" fill=\"#ffffff\"");
  svg->text(10, kTitleBaseline, kTitleFont, "headline", headline(r));
}

bool write_whole(const run& drawn, const svg_sink* put) {
  run r = as_in_report(drawn);
  time_map map(r, kLeft, kPlotWidth);
  std::vector<lane_layout> lanes = lay_out_lanes(r, kWholeRun.lanes_top(), false);
  double lanes_bottom = lanes.back().top + lanes.back().height;
  // Has to agree with the room write_axis() takes, as the legend and the table are placed from it.
  double axis_bottom = lanes_bottom + 4 + 44;  // what write_axis gives
  double table_top = legend_bottom(axis_bottom, false);
  table_rows rows = choose_table_rows(r);

  svg_writer svg(put);
  write_head(&svg, r, table_bottom(rows, table_top));
  // SVG paints in document order, so the lanes lie over the bands, pauses and replies written
  // before them.
  write_bands(&svg, r, map, kWholeRun, lanes_bottom);
  write_pauses(&svg, r, map, kWholeRun, lanes_bottom);
  write_replies(&svg, r, map, kWholeRun);
  write_lanes(&svg, r, map, lanes);
  write_axis(&svg, map, kWholeRun, kWholeRun.lanes_top(), lanes_bottom);
  write_legend(&svg, axis_bottom, false);
  write_table(&svg, r, map, rows, table_top, true);
  svg.out() += "</svg>\n";
  return svg.finish();
}

}  // namespace mmi::picture
