/*
 * Draws a long run in two passes: the strip, detail parts, note, legend and table are first given
 * their places, then written from top to bottom. The order matters because the head is written
 * first and takes the bottom of the table, the last thing on the page. Each detail part carries
 * its own cut of the run with its own time map, while the strip and the table use one map of the
 * whole run. The heights reserved in the first pass must match what the drawing functions use in
 * the second, as their returned bottoms are not read.
 */
#include "tools/report/timeline_overview.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/report/text_width.h"
#include "tools/report/timeline_axis.h"
#include "tools/report/timeline_bands.h"
#include "tools/report/timeline_lanes.h"
#include "tools/report/timeline_legend.h"
#include "tools/report/timeline_table.h"
#include "tools/report/timeline_text.h"
#include "tools/report/timeline_view.h"
#include "tools/report/timeline_whole.h"

namespace mmi::picture {
namespace {

// The overview: the strip, the row of detail numbers above it, and the
// narrowest mark of a request that did not pass.
constexpr double kOverviewHeight = 24;
constexpr double kOverviewNumbers = 12;
constexpr double kMinMarkWidth = 3;
// A detail part: its caption above its band heads, and the room between parts.
constexpr double kPartCaptionHeight = 20;
constexpr double kPartGap = 8;

// A part of a long run drawn in detail, laid out before it is drawn.
struct detail_part {
  // Positions in the whole run's requests, not in part's; write_part looks them up in the whole
  // run.
  detail_window window;
  run part;
  time_map map;
  frame at;
  std::vector<lane_layout> lanes;
  double lanes_bottom;

  [[nodiscard]] double bottom() const { return lanes_bottom + 4 + 44; }  // what write_axis gives
};

// Places one window with its top at the given y. With top 124 the heads start at 144, the replies
// at 162 and the lanes at 178. The map and the lanes are built from part before it is moved into
// the result, so that order must stay. The part has to yield at least one lane, since the last
// lane sets lanes_bottom.
detail_part lay_out_part(const run& r, const detail_window& window, double top) {
  run part = as_in_report(part_of_run(r, window));
  time_map map(part, kLeft, kPlotWidth);
  frame at{top + kPartCaptionHeight};
  std::vector<lane_layout> lanes = lay_out_lanes(part, at.lanes_top(), true);
  double lanes_bottom = lanes.back().top + lanes.back().height;
  return {window, std::move(part), std::move(map), at, std::move(lanes), lanes_bottom};
}

std::string index_range(int first, int last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + " to " + std::to_string(last);
}

// Here r is the whole run and origin_ms its map's origin, so the caption counts requests and time
// against the whole run, while the drawing below uses the part's own run and map. Later SVG
// elements paint over earlier ones, so the bands come first and the lanes' bars end up on top of
// them.
void write_part(svg_writer* svg, const run& r, const detail_part& d, std::size_t number,
                double origin_ms) {
  const request& first = r.requests[d.window.first];
  const request& last = r.requests[d.window.last];
  svg->out() += "<g class=\"detail\" data-first=\"" + std::to_string(first.index) +
                "\" data-last=\"" + std::to_string(last.index) + "\">\n";
  std::string caption = "detail " + std::to_string(number) + ": requests " +
                        index_range(first.index, last.index) + " of " +
                        std::to_string(r.requests.size()) + ", from " +
                        duration_text(d.map.origin_ms() - origin_ms) + " into the run";
  svg->text(10, d.at.head_top - 6, kLaneFont, "detail-caption", caption);
  write_bands(svg, d.part, d.map, d.at, d.lanes_bottom);
  write_replies(svg, d.part, d.map, d.at);
  write_lanes(svg, d.part, d.map, d.lanes);
  write_axis(svg, d.map, d.at, d.at.lanes_top(), d.lanes_bottom);
  svg->out() += "</g>\n";
}

// A request the overview marks on top of the passes: one that ran and did
// not pass.
bool did_not_pass(const request& q) { return q.start_ms && q.result != outcome::pass; }

// Up to a few request numbers: "12, 14 and 17", "12, 14, 17, ... (40 in all)".
std::string some_indices(const std::vector<int>& indices) {
  constexpr std::size_t kNamed = 8;
  std::string text;
  // The word "and" appears only when the list ends within the first eight. Of 40 numbers eight are
  // printed, joined by commas, and the count follows; an empty list gives an empty text.
  for (std::size_t i = 0; i < indices.size() && i < kNamed; ++i) {
    bool last = i + 1 == indices.size();
    text += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(indices[i]);
  }
  if (indices.size() > kNamed) text += ", ... (" + std::to_string(indices.size()) + " in all)";
  return text;
}

// The whole run on one strip where requests merge: the span the requests
// cover in the colour of a pass, each request that did not pass on top of
// it at least a few pixels wide in its own colour, and the parts drawn in
// detail outlined and numbered.
double write_overview(svg_writer* svg, const run& r, const time_map& map,
                      const std::vector<detail_part>& parts, double top) {
  double strip_top = top + kOverviewNumbers;
  double strip_bottom = strip_top + kOverviewHeight;
  double end = last_ms(r);
  svg->out() += "<g class=\"overview\">\n";
  svg->text(kLeft - 8, strip_top + 15, kLaneFont, "lane-label", "whole run", "text-anchor=\"end\"");
  svg->rect(kLeft, strip_top, kPlotWidth, kOverviewHeight,
            "class=\"lane-bg\" fill=\"#000000\" fill-opacity=\"0.035\" stroke=\"#cccccc\" "
            "stroke-width=\"0.5\"");

  // Stretches covered by requests, broken where none runs for a pixel.
  struct stretch {
    double x0;
    double x1;
    int first;
    int last;
    std::vector<int> marked;  // the requests that did not pass
    outcome shown;
    std::size_t at = 0;  // the first request's position in run::requests
  };
  // A request with no recorded end reaches to the run's last moment. The right edge is held at or
  // past the left one, so a width is never negative.
  auto x_span = [&](const request& q) {
    double x0 = map.x(*q.start_ms);
    return std::make_pair(x0, std::max(map.x(q.end_ms.value_or(end)), x0));
  };
  std::vector<stretch> covered;
  std::vector<stretch> marks;
  for (std::size_t at = 0; at < r.requests.size(); ++at) {
    const request& q = r.requests[at];
    if (!q.start_ms) continue;
    auto [x0, x1] = x_span(q);
    // Only the last stretch is compared, and its left edge never moves, so this relies on requests
    // coming in order of start. With a stretch ending at x = 500, a request starting at 500.8
    // extends it and one starting at 501.5 opens a new one. The max keeps a short request inside a
    // long one from pulling the end back.
    if (!covered.empty() && x0 <= covered.back().x1 + 1) {
      covered.back().x1 = std::max(covered.back().x1, x1);
      covered.back().last = q.index;
    } else {
      covered.push_back({x0, x1, q.index, q.index, {}, outcome::pass});
    }
    if (!did_not_pass(q)) continue;
    covered.back().marked.push_back(q.index);
    // The left edge is held at 1407 or less, so that a mark widened to 3 pixels stays on the plot
    // when its request starts at the very end.
    double mark_x0 = std::min(x0, kLeft + kPlotWidth - kMinMarkWidth);
    double mark_x1 = std::max(x1, mark_x0 + kMinMarkWidth);
    // Marks merge only with the same outcome. A fail at 600 to 600.4 is marked 600 to 603; a
    // second, brief fail at 602 stretches that mark to 605, while a timeout at 602 gets its own
    // mark, drawn over the first.
    if (!marks.empty() && marks.back().shown == q.result && mark_x0 <= marks.back().x1) {
      marks.back().x1 = std::max(marks.back().x1, mark_x1);
      marks.back().last = q.index;
      marks.back().marked.push_back(q.index);
    } else {
      marks.push_back({mark_x0, mark_x1, q.index, q.index, {q.index}, q.result, at});
    }
  }
  const outcome_row& pass = outcome_of(outcome::pass);
  for (const stretch& s : covered) {
    std::string title = "requests " + index_range(s.first, s.last);
    title += s.marked.empty() ? ": all passed"
                              : ": " + std::to_string(s.marked.size()) + " did not pass (" +
                                    some_indices(s.marked) + ")";
    svg->out() += "<g class=\"overview-span\" data-first=\"" + std::to_string(s.first) +
                  "\" data-last=\"" + std::to_string(s.last) + "\">";
    svg->title(title);
    svg->rect(s.x0, strip_top, std::max(s.x1 - s.x0, 1.0), kOverviewHeight,
              std::string("fill=\"") + pass.colour + "\" fill-opacity=\"0.45\"");
    svg->out() += "</g>\n";
  }
  for (const stretch& m : marks) {
    const outcome_row& shown = outcome_of(m.shown);
    std::string title;
    if (m.marked.size() == 1) {
      // A mark of one request gets that request's full title, found through its position, as
      // q.index need not be one. The run's texts are not yet in the report's form here, so this
      // request is converted first.
      title = request_title(r, as_in_report(r.requests[m.at]));
    } else {
      title = "requests " + some_indices(m.marked) + ": " + shown.label;
    }
    svg->out() += "<g class=\"overview-mark\" data-outcome=\"" +
                  std::string(outcome_name(m.shown)) + "\" data-first=\"" +
                  std::to_string(m.first) + "\" data-last=\"" + std::to_string(m.last) +
                  "\" data-count=\"" + std::to_string(m.marked.size()) + "\">";
    svg->title(title);
    svg->rect(m.x0, strip_top, m.x1 - m.x0, kOverviewHeight,
              std::string("fill=\"") + shown.colour + "\"");
    svg->out() += "</g>\n";
  }
  // The parts drawn in detail, numbered above the strip where the numbers
  // do not touch.
  double last_number_right = -1e9;
  for (std::size_t n = 0; n < parts.size(); ++n) {
    const request& first = r.requests[parts[n].window.first];
    const request& last = r.requests[parts[n].window.last];
    // A window's first request must have a start, as it is read without a check; a last request
    // with no end reaches to the run's end.
    double x0 = map.x(*first.start_ms);
    double x1 = std::max(map.x(last.end_ms.value_or(end)), x0 + kMinMarkWidth);
    svg->out() += "<g class=\"detail-mark\" data-first=\"" + std::to_string(first.index) +
                  "\" data-last=\"" + std::to_string(last.index) + "\">";
    svg->title("detail " + std::to_string(n + 1) + ": requests " +
               index_range(first.index, last.index));
    svg->rect(x0 - 1, strip_top - 2, x1 - x0 + 2, kOverviewHeight + 4, kDetailMarkStyle);
    std::string number = std::to_string(n + 1);
    double width = text_width(number, kGapFont);
    double left = std::min((x0 + x1 - width) / 2, kLeft + kPlotWidth - width);
    // A number closer than 3 pixels to the last one printed is left out, but its outline and title
    // are still written. Only printed numbers move last_number_right, so one left out does not
    // block the next.
    if (left > last_number_right + 3) {
      svg->text(left, strip_top - 4, kGapFont, "detail-number", number);
      last_number_right = left + width;
    }
    svg->out() += "</g>\n";
  }
  frame at{strip_top};
  double bottom = write_axis(svg, map, at, strip_top, strip_bottom);
  svg->out() += "</g>\n";
  return bottom;
}

// Must agree with write_overview: 12 for the numbers, 24 for the strip, and 4 + 44 for the axis
// below. With top 32 this gives 116. If the axis grows, this sum and detail_part::bottom must grow
// with it, or the parts overlap.
double overview_bottom(double top) { return top + kOverviewNumbers + kOverviewHeight + 4 + 44; }

}  // namespace

bool write_long(const run& r, const svg_sink* put) {
  time_map map(r, kLeft, kPlotWidth);
  detail_choice chosen = detail_windows(r);
  double y = overview_bottom(kHeadTop) + kPartGap;
  std::vector<detail_part> parts;
  for (const detail_window& w : chosen.windows) {
    parts.push_back(lay_out_part(r, w, y));
    y = parts.back().bottom() + kPartGap;
  }
  // The note's place is kept before y moves on by 23 pixels; with nothing left out, no room is
  // taken and the legend follows the last part directly.
  double note_y = y;
  if (chosen.not_shown > 0) y += kTableRowHeight + kPartGap;
  double table_top = legend_bottom(y, true);
  table_rows rows = choose_table_rows(r);

  svg_writer svg(put);
  // From here on things are only drawn, at the places fixed above. Parts keep their order, so the
  // number in a caption matches the one on the strip.
  write_head(&svg, r, table_bottom(rows, table_top));
  write_overview(&svg, r, map, parts, kHeadTop);
  for (std::size_t n = 0; n < parts.size(); ++n)
    write_part(&svg, r, parts[n], n + 1, map.origin_ms());
  if (chosen.not_shown > 0) {
    svg.text(10, note_y + 10, kLabelFont, "detail-left-out",
             std::to_string(chosen.not_shown) +
                 " more requests that did not pass are not drawn in detail: the strip at the "
                 "top marks each, the table lists them",
             "fill=\"#444444\"");
  }
  write_legend(&svg, y, true);
  write_table(&svg, r, map, rows, table_top, false);
  svg.out() += "</svg>\n";
  return svg.finish();
}

}  // namespace mmi::picture
