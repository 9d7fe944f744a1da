#include "tools/report/timeline_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/report/text_width.h"
#include "tools/report/timeline_text.h"

namespace mmi::picture {
namespace {

// A compressed stretch's mark leaves this clear at each end, so that a bar
// ending at the break still shows its end.
constexpr double kBreakInset = 6;
// Ticks no closer than this, in pixels.
constexpr double kMinTickSpacing = 80;

// Tick steps a reader counts in: milliseconds to half hours.
const double kTickSteps[] = {1,     2,     5,      10,     20,     50,     100,
                             200,   500,   1000,   2000,   5000,   10000,  15000,
                             30000, 60000, 120000, 300000, 600000, 900000, 1800000};

std::string tick_text(double ms, double step, bool minutes) {
  char text[32];
  if (minutes) {
    long seconds = std::lround(ms / 1000);
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  } else {
    int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    std::snprintf(text, sizeof text, "%.*f s", decimals, ms / 1000);
  }
  return text;
}

}  // namespace

double write_axis(svg_writer* svg, const time_map& map, const frame& f, double grid_top,
                  double lanes_bottom) {
  double y = lanes_bottom + 4;
  double span_ms = map.segments().back().to_ms - map.origin_ms();
  bool minutes = span_ms >= 120000;
  double step = kTickSteps[sizeof kTickSteps / sizeof kTickSteps[0] - 1];
  for (double candidate : kTickSteps) {
    if (candidate * map.px_per_ms() >= kMinTickSpacing && (!minutes || candidate >= 1000)) {
      step = candidate;
      break;
    }
  }
  // A span past the steps above (months between two events) keeps its
  // ticks apart too, in whole half hours.
  if (step * map.px_per_ms() < kMinTickSpacing)
    step *= std::ceil(kMinTickSpacing / (step * map.px_per_ms()));
  svg->out() += "<g class=\"axis\">\n";
  svg->text(kLeft - 28, y + 18, kLabelFont, "axis-title", minutes ? "time (m:ss)" : "time",
            "text-anchor=\"end\"");
  double last_label_right = -1e9;
  double last_break_right = -1e9;
  for (const time_map::segment& s : map.segments()) {
    if (s.compressed) {
      svg->out() += "<g class=\"compressed\" data-from-ms=\"" + num(s.from_ms) +
                    "\" data-to-ms=\"" + num(s.to_ms) + "\">";
      svg->title(duration_text(s.to_ms - s.from_ms) + " without events, drawn compressed");
      svg->out() += "\n";
      double inset = std::min(kBreakInset, (s.x1 - s.x0) / 4);
      // Below the band heads: a timed-out request's reason is written in its
      // head, which is where a long hang is compressed.
      double hatch_top = f.head_top + kHeadHeight;
      svg->rect(s.x0 + inset, hatch_top, s.x1 - s.x0 - 2 * inset, y - hatch_top + 8,
                "class=\"break\" fill=\"url(#mmi-tl-idle)\"");
      std::string label = duration_text(s.to_ms - s.from_ms) + " compressed";
      double width = text_width(label, kGapFont);
      double left = (s.x0 + s.x1 - width) / 2;
      if (left > last_break_right + 6) {
        svg->text(left, y + 32, kGapFont, "break-label", label, "fill=\"#444444\"");
        last_break_right = left + width;
      }
      svg->out() += "</g>\n";
      continue;
    }
    svg->out() += "<line x1=\"" + num(s.x0) + "\" y1=\"" + num(y) + "\" x2=\"" + num(s.x1) +
                  "\" y2=\"" + num(y) + "\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
    double first = std::ceil((s.from_ms - map.origin_ms()) / step) * step;
    // Stepped as the picture has always placed its ticks.
    for (double t = first; t + map.origin_ms() <= s.to_ms + 1e-6;
         t += step) {  // NOLINT(cert-flp30-c)
      double x = map.x(t + map.origin_ms());
      std::string label = tick_text(t, step, minutes);
      double width = text_width(label, kLabelFont);
      svg->out() += "<line class=\"grid\" x1=\"" + num(x) + "\" y1=\"" + num(grid_top) +
                    "\" x2=\"" + num(x) + "\" y2=\"" + num(y + 5) +
                    "\" stroke=\"#000000\" stroke-opacity=\"0.12\"/>\n";
      if (x - width / 2 > last_label_right + 8) {
        svg->text(x, y + 18, kLabelFont, "tick-label", label, "text-anchor=\"middle\"");
        last_label_right = x + width / 2;
      }
    }
  }
  svg->out() += "</g>\n";
  return y + 44;
}

}  // namespace mmi::picture
