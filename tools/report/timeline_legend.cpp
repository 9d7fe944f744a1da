/*
 * Draws the legend as swatch and label pairs, and measures it with the same code. Entries are
 * collected first, largely from the outcome and status tables, and then set left to right with
 * wrapping, so a new row in either table appears here by itself. legend_bottom runs the whole
 * drawing into a writer it throws away, so the height a caller reserves matches what is drawn,
 * provided both calls get the same top and long_run.
 */
#include "tools/report/timeline_legend.h"

#include <string>
#include <vector>

#include "tools/report/text_width.h"
#include "tools/report/timeline_style.h"

namespace mmi::picture {
double write_legend(svg_writer* svg, double top, bool long_run) {
  struct entry {
    std::string label;
    std::string swatch;  // the swatch's SVG, drawn at (0,0) with size 14x10
  };
  std::vector<entry> entries;
  for (const outcome_row& o : kOutcomes) {
    // These have no band; the table names them.
    if (o.which == outcome::not_run || o.which == outcome::skipped) continue;
    entries.push_back({std::string("request ") + o.label,
                       std::string("<rect width=\"14\" height=\"10\" fill=\"") + o.colour +
                           "\" fill-opacity=\"0.45\"/>"});
  }
  for (const status_row& s : kStatuses) {
    std::string swatch =
        std::string("<rect width=\"14\" height=\"10\" fill=\"") + s.colour + "\"/>";
    // Laid over the solid fill as a second rect: exit 0 and exit not 0 share one colour, and the
    // hatch alone tells them apart.
    if (s.pattern != nullptr)
      swatch += std::string("<rect width=\"14\" height=\"10\" fill=\"url(#") + s.pattern + ")\"/>";
    entries.push_back({std::string("command ") + s.legend, swatch});
  }
  entries.push_back({"reply", "<path d=\"M3,0 L11,0 L7,9 Z\" fill=\"#000000\"/>"});
  entries.push_back({"stretch without events, drawn compressed",
                     "<rect width=\"14\" height=\"10\" fill=\"url(#mmi-tl-idle)\"/>"});
  if (long_run) {
    entries.push_back({"part drawn in detail below",
                       std::string("<rect x=\"1\" y=\"1\" width=\"12\" height=\"8\" ") +
                           kDetailMarkStyle + "/>"});
  }

  svg->out() += "<g class=\"legend\">\n";
  double x = kLeft;
  double y = top;
  for (const entry& e : entries) {
    double width = 18 + text_width(e.label, kLabelFont) + 16;
    // An entry that would pass x = 1410 moves to the next line, 16 pixels down.
    if (x + width > kWidth - kRight) {
      x = kLeft;
      y += 16;
    }
    svg->out() +=
        "<g transform=\"translate(" + num(x) + "," + num(y) + ")\">" + e.swatch + "</g>\n";
    svg->text(x + 18, y + 9, kLabelFont, "legend-label", e.label);
    x += width;
  }
  svg->out() += "</g>\n";
  return y + 24;
}

double legend_bottom(double top, bool long_run) {
  svg_writer unused;
  return write_legend(&unused, top, long_run);
}

}  // namespace mmi::picture
