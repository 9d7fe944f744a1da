/*
 * Works in two steps: lay_out_lanes gives each command a row and each lane its top and height,
 * then write_lanes draws backgrounds, bars and gap labels from that layout. Both walk the run's
 * commands in the same order, so the layout must come from the same run that is drawn. write_defs
 * supplies the patterns that fills refer to by id, so its output belongs in the same SVG document.
 */
#include "tools/report/timeline_lanes.h"

#include <algorithm>

#include "tools/report/text_width.h"
#include "tools/report/timeline_text.h"
#include "tools/report/timeline_view.h"

namespace mmi::picture {
namespace {

// The pattern goes on as a second rect of the same size, because its tiles are partly transparent
// and let the status colour show through.
void write_bar_fill(svg_writer* svg, const status_row& status, double x, double y, double w,
                    double h) {
  svg->rect(x, y, w, h, std::string("class=\"bar\" fill=\"") + status.colour + "\"");
  if (status.pattern != nullptr) {
    svg->rect(x, y, w, h,
              std::string("class=\"bar-pattern\" fill=\"url(#") + status.pattern + ")\"");
  }
}

// The threads of a shared lane, as an attribute ( data-threads="2 4"), or
// "" for a lane of one thread.
std::string shared_threads_attribute(const lane_layout& lane) {
  if (lane.threads.size() < 2) return "";
  std::string ids;
  for (int thread : lane.threads) ids += (ids.empty() ? "" : " ") + std::to_string(thread);
  return " data-threads=\"" + ids + "\"";
}

}  // namespace

// Overlapping commands of a lane go to separate rows, each taking the first row that is free.
// Commands at 0-10, 2-5 and 6-8 ms get rows 0, 1 and 1: the third finds row 0 busy until 10 but
// row 1 free since 5. A command starting exactly when another ends may share its row. Start order
// matters here, since only the last end of each row is remembered.
std::vector<lane_layout> lay_out_lanes(const run& r, double top, bool reuse) {
  std::vector<lane_layout> lanes;
  for (std::vector<int>& threads : lane_groups(r, reuse)) {
    lane_layout lane{std::move(threads), top, 0, {}, 1};
    std::vector<double> row_free;          // when each row's last command ended
    for (const command& c : r.commands) {  // by id, which is start order
      if (!lane.holds(c.thread)) continue;
      std::size_t row = 0;
      while (row < row_free.size() && row_free[row] > c.start_ms) ++row;
      if (row == row_free.size()) row_free.push_back(0);
      row_free[row] = end_or_last(r, c);
      lane.row_of[c.id] = static_cast<int>(row);
    }
    // A lane without commands still takes up one row, so its background and name have a place.
    lane.rows = std::max<int>(1, static_cast<int>(row_free.size()));
    lane.height = lane.rows * kRowHeight + 2 * kLanePad;
    top += lane.height;
    lanes.push_back(lane);
  }
  return lanes;
}

// The ids are a contract with the code that fills by url(#...), such as the axis's break marks
// with mmi-tl-idle; renaming one here alone leaves those shapes without their pattern.
void write_defs(svg_writer* svg) {
  svg->out() +=
      "<defs>\n"
      "<pattern id=\"mmi-tl-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"2.5\" height=\"6\" fill=\"#ffffff\" "
      "fill-opacity=\"0.6\"/></pattern>\n"
      "<pattern id=\"mmi-tl-cross\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"1.5\" height=\"6\" fill=\"#ffffff\" "
      "fill-opacity=\"0.5\"/>"
      "<rect width=\"6\" height=\"1.5\" fill=\"#ffffff\" fill-opacity=\"0.5\"/></pattern>\n"
      "<pattern id=\"mmi-tl-idle\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#ffffff\" "
      "fill-opacity=\"0.5\"/>"
      "<rect width=\"3\" height=\"8\" fill=\"#808080\" fill-opacity=\"0.6\"/></pattern>\n"
      "</defs>\n";
}

void write_lanes(svg_writer* svg, const run& r, const time_map& map,
                 const std::vector<lane_layout>& lanes) {
  for (std::size_t n = 0; n < lanes.size(); ++n) {
    const lane_layout& lane = lanes[n];
    std::string name = lane_name(r, lane.threads);
    std::string shared = shared_threads_attribute(lane);
    // The name is escaped here because out() takes raw markup, whereas text() and title() escape
    // what they are given.
    svg->out() += "<g class=\"lane\" data-thread=\"" + std::to_string(lane.thread()) + "\"" +
                  shared + " data-name=\"" + esc(name) + "\">\n";
    svg->rect(kLeft, lane.top, kPlotWidth, lane.height,
              std::string("class=\"lane-bg\" fill=\"") + (n % 2 == 0 ? "#000000" : "#ffffff") +
                  "\" fill-opacity=\"0.035\" stroke=\"#cccccc\" stroke-width=\"0.5\"");
    svg->text(kLeft - 8, lane.top + kLanePad + 14, kLaneFont, "lane-label",
              fitted(name, kLeft - 16, kLaneFont), "text-anchor=\"end\"");

    // Bars, and between consecutive bars of a row the pause they leave.
    std::map<int, const command*> previous_in_row;
    // Start order makes the entry in previous_in_row the bar just to the left in that row, which
    // the gap below is measured from.
    for (const command& c : r.commands) {
      if (!lane.holds(c.thread)) continue;
      // Throws std::out_of_range if the layout lacks this command, as one made from another run
      // could.
      int row = lane.row_of.at(c.id);
      double y = lane.top + kLanePad + row * kRowHeight + (kRowHeight - kBarHeight) / 2;
      double end = end_or_last(r, c);
      // A command of no time at the run's last instant still fits its
      // least width inside the plot.
      double x0 = std::min(map.x(c.start_ms), kLeft + kPlotWidth - kMinBarWidth);
      // Measured from x0 after it may have been pulled left, so the bar ends at the command's end
      // or has the least width.
      double w = std::max(map.x(end) - x0, kMinBarWidth);
      const status_row& status = status_of(c);

      auto before = previous_in_row.find(row);
      if (before != previous_in_row.end()) {
        // The same end that lay_out_lanes used to free the row, so a gap is not negative. The
        // label is centred and needs 4 px beyond its own width, 2 on each side; back-to-back
        // commands get none.
        double gap_from = end_or_last(r, *before->second);
        double gap_x0 = map.x(gap_from);
        std::string gap = short_duration_text(c.start_ms - gap_from);
        // A gap with a compressed stretch in it is labelled by the break.
        if (c.start_ms > gap_from && text_width(gap, kGapFont) + 4 <= x0 - gap_x0 &&
            !map.compressed_within(gap_from, c.start_ms)) {
          svg->text((gap_x0 + x0) / 2, y + 11, kGapFont, "gap-label", gap,
                    "text-anchor=\"middle\" fill=\"#444444\"");
        }
      }
      previous_in_row[row] = &c;

      svg->out() += "<g class=\"command\" data-id=\"" + std::to_string(c.id) + "\" data-thread=\"" +
                    std::to_string(c.thread) + "\" data-row=\"" + std::to_string(row) +
                    "\" data-status=\"" + status.status + "\">";
      // A shared lane's name stands for several threads, so there the tooltip names the command's
      // own thread.
      std::string on = lane.threads.size() == 1 ? name : lane_name(r, c.thread);
      svg->title(c.text + "\ncommand " + std::to_string(c.id) + ", " + c.call + " on " + on + "\n" +
                 duration_text(c.start_ms - map.origin_ms()) + " to " +
                 (c.end_ms ? duration_text(*c.end_ms - map.origin_ms()) : std::string("?")) + " (" +
                 duration_text(end - c.start_ms) + "), " + result_text(c));
      svg->out() += "\n";
      write_bar_fill(svg, status, x0, y, w, kBarHeight);
      // Leaves 3 px at each side of the text; a bar too narrow for the text, or for four
      // characters and an ellipsis, stays unlabelled and keeps its full text in the tooltip.
      std::string label = fitted(c.text, w - 6, kLabelFont);
      if (!label.empty()) {
        // The dark outline is painted beneath the white letters, which keeps them legible on light
        // fills and patterns without thinning them.
        svg->text(x0 + 3, y + 11, kLabelFont, "bar-label", label,
                  "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"2\" stroke-opacity=\"0.5\" "
                  "paint-order=\"stroke\"");
      }
      svg->out() += "</g>\n";
    }
    svg->out() += "</g>\n";
  }
}

}  // namespace mmi::picture
