/*
 * Appends request bands, pause bands and reply marks to the shared SVG writer, one group or path
 * for each item. All x positions come from the one time_map, so these shapes line up with anything
 * else drawn through it, and the vertical extent comes from the frame and lanes_bottom. The
 * functions keep no state between calls. SVG paints in the order written, so the caller's order of
 * calls decides what lies on top.
 */
#include "tools/report/timeline_bands.h"

#include <algorithm>

#include "tools/report/text_width.h"
#include "tools/report/timeline_text.h"
#include "tools/report/timeline_view.h"

namespace mmi::picture {
void write_bands(svg_writer* svg, const run& r, const time_map& map, const frame& f,
                 double lanes_bottom) {
  // Counts the bands drawn, not the requests, so neighbouring bands keep alternating in shade when
  // a request that never started is skipped between them.
  int drawn = 0;
  for (const request& q : r.requests) {
    if (!q.start_ms) continue;
    const outcome_row& shown = outcome_of(q.result);
    double x0 = map.x(*q.start_ms);
    // A request without an end reaches to the run's last moment, and an instant one still gets a
    // pixel to show.
    double x1 = std::max(map.x(q.end_ms ? *q.end_ms : last_ms(r)), x0 + 1);
    svg->out() += "<g class=\"request\" data-index=\"" + std::to_string(q.index) +
                  "\" data-outcome=\"" + outcome_name(q.result) + "\">";
    svg->title(request_title(r, q));
    svg->out() += "\n";
    svg->rect(x0, f.head_top, x1 - x0, lanes_bottom - f.head_top,
              std::string("class=\"band\" fill=\"") + shown.colour + "\" fill-opacity=\"" +
                  (drawn++ % 2 == 0 ? "0.08" : "0.16") + "\"");
    svg->rect(x0, f.head_top, x1 - x0, kHeadHeight,
              std::string("class=\"band-head\" fill=\"") + shown.colour +
                  "\" fill-opacity=\"0.45\" stroke=\"#ffffff\" stroke-width=\"1\"");
    double room = x1 - x0 - 6;
    std::string why = shown.label;
    // A failure keeps its outcome word before the reason; for other outcomes the reason replaces
    // the word.
    if (std::string reason = band_reason(r, q); !reason.empty())
      why = q.result == outcome::fail ? why + ": " + reason : reason;
    std::string label = request_tag(q) + " " + q.plan.text + ": " + why;
    // Each step gives up more text. With room for 10 characters, a longer tag and reason make
    // fitted() return nothing, as 12 plus the ellipsis need 13; then index and outcome are tried,
    // then the index alone. If even that is too wide, only the tooltip tells.
    if (text_width(label, kLabelFont) > room) label = request_tag(q) + " " + why;
    if (text_width(label, kLabelFont) > room) label = fitted(label, room, kLabelFont, 12);
    if (label.empty()) label = std::to_string(q.index) + " " + shown.label;
    if (text_width(label, kLabelFont) > room) label = std::to_string(q.index);
    if (text_width(label, kLabelFont) <= room) {
      svg->text(x0 + 3, f.head_top + 12, kLabelFont, "band-label", label);
    }
    svg->out() += "</g>\n";
  }
}

// The script's pauses: a band each, grey, across the lanes, labelled with
// its length where that fits.
void write_pauses(svg_writer* svg, const run& r, const time_map& map, const frame& f,
                  double lanes_bottom) {
  for (const pause_span& p : r.pauses) {
    double x0 = map.x(p.start_ms);
    double x1 = std::max(map.x(p.end_ms), x0 + 1);
    svg->out() += "<g class=\"pause\" data-line=\"" + std::to_string(p.line) + "\">";
    svg->title("pause " + std::to_string(p.planned_ms) + " ms (line " + std::to_string(p.line) +
               "): " + duration_text(p.end_ms - p.start_ms) + (p.teardown ? ", teardown" : ""));
    svg->rect(x0, f.head_top, x1 - x0, lanes_bottom - f.head_top,
              "class=\"pause-band\" fill=\"#999999\" fill-opacity=\"0.10\"");
    std::string label = "pause " + short_duration_text(p.end_ms - p.start_ms);
    if (text_width(label, kLabelFont) <= x1 - x0 - 6)
      svg->text(x0 + 3, f.head_top + 12, kLabelFont, "pause-label", label);
    svg->out() += "</g>\n";
  }
}

void write_replies(svg_writer* svg, const run& r, const time_map& map, const frame& f) {
  double top = f.reply_top();
  svg->text(kLeft - 8, top + 10, kLabelFont, "lane-label", "replies", "text-anchor=\"end\"");
  for (const request& q : r.requests) {
    for (const reply& m : q.replies) {
      // The triangle points down, its tip at the moment of the reply and its top edge reaching 4
      // px to either side.
      double x = map.x(m.ms);
      svg->out() += "<path class=\"reply\" data-request=\"" + std::to_string(q.index) + "\" d=\"M" +
                    num(x - 4) + "," + num(top) + " L" + num(x + 4) + "," + num(top) + " L" +
                    num(x) + "," + num(top + kReplyHeight - 2) + " Z\" fill=\"#000000\">";
      svg->title("reply to request " + std::to_string(q.index) + " at " +
                 duration_text(m.ms - map.origin_ms()) + ": " + one_line(m.text));
      svg->out() += "</path>\n";
    }
  }
}

}  // namespace mmi::picture
