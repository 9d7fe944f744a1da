/*
 * Builds the results page as one HTML string, with its style sheet and SVG charts inline.
 * results_page runs the queries first, all with the same filter, then appends the sections in
 * reading order, each from rows already fetched. Small helpers write single tags and escape the
 * text given to them; the chart functions work out a layout in pixels and call those helpers. The
 * charts rely on their callers to keep empty data away, since they divide by counts and ranges. No
 * state is shared beyond the constants; everything passes by argument and returned string.
 */
#include "results/page.h"

#include <algorithm>
#include <cmath>

#include "common/xml_text.h"
#include "results/number_text.h"
#include "results/svg_text.h"
#include "results/tables.h"

namespace mmi_results {
namespace {

// Colours that stay apart for colour-blind readers (Okabe-Ito), as the
// timeline uses them.
constexpr char kBlue[] = "#0072B2";
// Orange stands for what failed: the Pareto's bars and the out-of-limits part of a histogram bar,
// whose remainder is blue.
constexpr char kOrange[] = "#D55E00";
constexpr char kYellow[] = "#E69F00";
constexpr char kGreen[] = "#009E73";
constexpr char kLimitRed[] = "#CC3311";
constexpr char kAxisGrey[] = "#888888";

constexpr std::size_t kParetoRows = 25;        // the rest are in the table under it
constexpr std::size_t kParetoLabelChars = 48;  // longer request texts are cut, whole in the hover
// Where the yield axis may start, highest first; a ten-point band at least.
constexpr double kYieldFloors[] = {0.9, 0.8, 0.6, 0.5};

// The class names are tied to the code below: html_table writes num and text, yield_section all,
// failures_section measurement, svg_open chart. Renaming one there without changing it here drops
// its styling.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222;max-width:1100px}"
    "h1{font-size:22px}h2{font-size:18px;margin-top:32px;border-bottom:1px solid "
    "#ccc}h3{font-size:15px}"
    "table{border-collapse:collapse;margin:8px 0 16px}"
    "th,td{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}"
    "th{background:#f2f2f2}td.num{text-align:right;white-space:nowrap}td.text{max-width:36em;"
    "overflow-wrap:anywhere}"
    "tr.all td{font-weight:bold}tr.measurement td{color:#555}tr.measurement "
    "td:first-child{padding-left:2em}"
    "figure{margin:12px 0 24px}figcaption{font-weight:bold;margin-bottom:4px}"
    "svg.chart{display:block;background:#fff}svg.chart text{font:11px monospace;fill:#222}"
    "p.none{color:#666;font-style:italic}";

std::string escaped(const std::string& text) {
  return mmi::xml_escaped(text, {false, false, false, true});  // the page's html_page style
}

// Starts with a space so that calls can be chained straight after a tag name or another attribute.
// Only the value is escaped; the name goes in as it is.
std::string attribute(const char* name, const std::string& v) {
  return std::string(" ") + name + "=\"" + escaped(v) + "\"";
}

// Seventeen significant digits let a reader of the attribute get the same double back, unlike the
// rounded text shown beside it. The longest result, such as -1.7976931348623157e+308, has 24
// characters and fits the buffer.
std::string number_attribute(const char* name, double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return attribute(name, text);
}

// The text is escaped here, but extra goes into the tag unchanged: it must begin with a space and
// have its values escaped already, as attribute returns them. The same holds for extra in rect,
// line and svg_open.
std::string svg_text(double x, double y, const std::string& text, const char* anchor = "start",
                     const std::string& extra = "") {
  return "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor +
         "\"" + extra + ">" + escaped(text) + "</text>";
}

std::string rect(double x, double y, double w, double h, const char* fill,
                 const std::string& extra = "") {
  return "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" + coordinate(w) +
         "\" height=\"" + coordinate(h) + "\" fill=\"" + fill + "\"" + extra + "/>";
}

std::string line(double x1, double y1, double x2, double y2, const char* stroke,
                 const std::string& extra = "") {
  return "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" +
         coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\" stroke=\"" + stroke + "\"" + extra +
         "/>";
}

std::string svg_open(const char* kind, double w, double h, const std::string& extra = "") {
  // The viewBox repeats the width and height, so one drawing unit is one pixel and the chart
  // functions can add label widths and coordinates directly.
  return "<svg class=\"chart " + std::string(kind) + "\" width=\"" + coordinate(w) +
         "\" height=\"" + coordinate(h) + "\" viewBox=\"0 0 " + coordinate(w) + " " +
         coordinate(h) + "\"" + extra + ">";
}

// Each row needs at least one cell, because its first cell also becomes data-key, and
// columns.right needs an entry for each cell. row_classes may be shorter than rows or left out;
// rows without a class get no class attribute.
std::string html_table(const char* kind, const table_columns& columns,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::vector<std::string>& row_classes = {}) {
  std::string out = "<table class=\"" + std::string(kind) + "\"><thead><tr>";
  for (const std::string& h : columns.header) out += "<th>" + escaped(h) + "</th>";
  out += "</tr></thead><tbody>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "<tr" +
           (r < row_classes.size() && !row_classes[r].empty() ? attribute("class", row_classes[r])
                                                              : "") +
           attribute("data-key", rows[r][0]) + ">";
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      out += std::string("<td class=\"") + (columns.right[c] ? "num" : "text") + "\">" +
             escaped(rows[r][c]) + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

std::string yield_section(const yield_table& t) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> classes;
  for (const yield_row& r : t.groups) {
    rows.push_back(yield_cells(r));
    // An empty class keeps classes in step with rows, so that "all" lands on the totals row added
    // last.
    classes.emplace_back();
  }
  rows.push_back(yield_cells(t.all));
  classes.emplace_back("all");
  return "<h3>By " + std::string(grouping_name(t.by)) + "</h3>" +
         html_table(("yield by-" + std::string(grouping_name(t.by))).c_str(), yield_columns(t.by),
                    rows, classes);
}

// Round steps (1, 2, 5 times a power of ten) for an axis over [lo, hi],
// as many as fit labels of their own width apart.
std::vector<double> axis_ticks(double lo, double hi, double pixels) {
  // Tries wide counts first and returns the first set whose labels fit. Over [0, 10] with eight
  // wanted, raw is 1.25, power 1 and step 2, giving 0, 2, 4, 6, 8, 10. hi must be greater than lo,
  // or the logarithm and the spacing have no usable value.
  std::vector<double> best;
  for (int wanted = 8; wanted >= 2; --wanted) {
    double raw = (hi - lo) / wanted;
    double power = std::pow(10, std::floor(std::log10(raw)));
    double step = power;
    // raw lies between one and ten times power, so the step ends as the smallest round one that is
    // not below raw; 10 covers anything above 5.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
      step = m * power;
      if (step >= raw) break;
    }
    std::vector<double> ticks;
    // Each tick one step past the last, as the labels have always been.
    double tick = std::ceil(lo / step) * step;
    // Repeated addition gathers rounding error, so a last tick that lands a hair past hi is still
    // kept.
    while (tick <= hi + step * 1e-9) {
      // The same error can leave something like 1e-17 where zero belongs, which would be labelled
      // as such; it is set to a plain 0.
      ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0 : tick);
      tick += step;
    }
    // A coarse step may hit the range only once. Such a set is passed over, so best keeps the last
    // set with two ticks or more for the fallback below.
    if (ticks.size() < 2) continue;
    double widest = 0;
    for (double t : ticks) widest = std::max(widest, label_width(number_text(t)));
    double spacing = pixels * step / (hi - lo);
    best = ticks;
    // Neighbouring labels are centred on their ticks, so a spacing of the widest label plus 12
    // pixels leaves at least that gap between them.
    if (spacing >= widest + 12) return ticks;
  }
  // Not even two fit: the ends alone.
  return best.size() >= 2 ? std::vector<double>{best.front(), best.back()} : best;
}

// ---- the Pareto of failed phones, one horizontal bar per first failing
// step; its measurements out of limits in the hover and the table.
std::string pareto_chart(const failure_table& t) {
  const auto& rows = t.steps;
  // Only the drawing is cut to kParetoRows; failures_section puts all the steps into the table.
  std::size_t shown = std::min(rows.size(), kParetoRows);
  double label_w = 0;
  for (std::size_t i = 0; i < shown; ++i)
    label_w = std::max(label_w, label_width(shortened(rows[i].step, kParetoLabelChars)));
  const double bar_x = std::max(label_w, 140.0) + 10;
  const double bar_max = 360;
  // Sized for a long count text, so that the text after a full-length bar stops short of the
  // cumulative column.
  const double count_w = label_width("99999 (100.0%)") + 12;
  const double cumulative_x = bar_x + bar_max + count_w;
  const double row_h = 20;
  const double top = 30;
  const double width = cumulative_x + label_width("cumulative") + 8;
  const double height = top + static_cast<double>(shown) * row_h + 8;
  // The first row sets the scale, so the steps must arrive with the largest count first; a larger
  // one further down would run past bar_max into the other columns.
  long most = shown ? rows[0].phones : 1;
  std::string svg =
      svg_open("pareto", width, height, number_attribute("data-rows", static_cast<double>(shown)));
  svg += rect(0, 5, 10, 10, kOrange) + svg_text(14, 14, "failed phones by first failing step");
  svg += svg_text(cumulative_x, 14, "cumulative");
  for (std::size_t i = 0; i < shown; ++i) {
    const failure_row& r = rows[i];
    double y = top + static_cast<double>(i) * row_h;
    // At least one pixel, so a rare failure stays visible: 1 phone against 1000 would give a bar
    // of 0.36.
    double length =
        std::max(1.0, bar_max * static_cast<double>(r.phones) / static_cast<double>(most));
    std::string hover = r.step + ": " + std::to_string(r.phones) + " phones";
    for (const failure_measurement& m : r.measurements)
      hover += "\n" + m.name + " out of limits: " + std::to_string(m.phones);
    svg += "<g class=\"failure\"" + attribute("data-step", r.step) +
           number_attribute("data-phones", static_cast<double>(r.phones)) + "><title>" +
           escaped(hover) + "</title>";
    svg += svg_text(bar_x - 6, y + 11, shortened(r.step, kParetoLabelChars), "end",
                    " class=\"label\"");
    svg += rect(bar_x, y, length, 14, kOrange, " class=\"bar\"");
    svg += svg_text(bar_x + length + 6, y + 11,
                    std::to_string(r.phones) + " (" + percent_text(r.share) + ")", "start",
                    " class=\"count\"");
    svg += svg_text(cumulative_x, y + 11, percent_text(r.cumulative), "start",
                    " class=\"cumulative\"");
    svg += "</g>";
  }
  return svg + "</svg>";
}

// The yield axis from a round step under the lowest yield shown to 100%:
// a line at 97% and one at 99% stay apart, not squeezed under a 0% floor.
double yield_floor(const std::vector<yield_row>& days) {
  // Days without phones are left out, as they have no yield; if no day has any, lowest stays 1 and
  // the axis starts at 0.9. A lowest yield of 0.85 gives 0.8, and 0.45 gives 0. The result stays
  // below 1, which the chart needs to divide by 1 - floor.
  double lowest = 1;
  for (const yield_row& d : days)
    if (d.phones) lowest = std::min({lowest, d.first_pass_yield(), d.final_yield()});
  for (double step : kYieldFloors)
    if (lowest >= step) return step;
  return 0;
}

// ---- yield per day, first-pass and final, as two lines of points.
std::string yield_over_time(const yield_table& by_day) {
  // Needs at least one day, because the slot width is divided by their number; results_page checks
  // this before the call.
  const auto& days = by_day.groups;
  const double left = 48;
  const double top = 30;
  const double height = 220;
  const double bottom = height - 36;
  // About 56 pixels a day within fixed bounds: 3 days would give 232 and get 420, 10 days get 624,
  // 20 days would give 1184 and get 960. Beyond the upper bound the slots shrink instead.
  const double width =
      std::max(420.0, std::min(960.0, left + 16 + static_cast<double>(days.size()) * 56.0));
  const double right = width - 16;
  const double slot = (right - left) / static_cast<double>(days.size());
  const double floor = yield_floor(days);
  // Maps floor to bottom and 1 to top. With a floor of 0.9, a yield of 0.95 lies halfway, at 184 -
  // 0.5 * 154 = 107.
  auto y_of = [&](double fraction) {
    return bottom - (fraction - floor) / (1 - floor) * (bottom - top);
  };
  std::string svg = svg_open("yield-over-time", width, height,
                             number_attribute("data-days", static_cast<double>(days.size())) +
                                 number_attribute("data-floor", floor));
  svg += rect(0, 5, 10, 10, kYellow) + svg_text(14, 14, "first-pass yield");
  double second = 14 + label_width("first-pass yield") + 16;
  svg += rect(second, 5, 10, 10, kGreen) + svg_text(second + 14, 14, "final yield");
  // Five grid lines split the axis evenly; a floor of 0.9 labels them 90.0%, 92.5%, 95.0%, 97.5%
  // and 100.0%.
  for (int quarter = 0; quarter <= 4; ++quarter) {
    double fraction = floor + (1 - floor) * quarter / 4;
    double y = y_of(fraction);
    svg += line(left, y, right, y, "#e4e4e4");
    svg += svg_text(left - 6, y + 4, percent_text(fraction), "end", " class=\"tick\"");
  }
  svg += line(left, bottom, right, bottom, kAxisGrey);
  // Dates only as often as they fit side by side.
  std::size_t every = static_cast<std::size_t>(std::ceil((label_width("2026-12-23") + 10) / slot));
  // Pointers to members let the line and the points of both series come from the same loops, with
  // the yield and the count behind it kept together.
  struct series_row {
    const char* name;
    const char* colour;
    double (yield_row::*value)() const;
    long yield_row::*count;
  };
  // clang-format off
  const series_row series[] = {
    {"first-pass", kYellow, &yield_row::first_pass_yield, &yield_row::first_pass},
    {"final",      kGreen,  &yield_row::final_yield,      &yield_row::final_pass},
  };
  // clang-format on
  for (const series_row& s : series) {
    // A day without phones adds no point but keeps its slot, so the line runs straight across it
    // to the next day with a yield.
    std::string points;
    for (std::size_t i = 0; i < days.size(); ++i)
      if (days[i].phones)
        points += coordinate(left + (static_cast<double>(i) + 0.5) * slot) + "," +
                  coordinate(y_of((days[i].*s.value)())) + " ";
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(s.colour) +
           "\" stroke-width=\"2\" points=\"" + points + "\"/>";
  }
  // The points come after both lines so that they are drawn on top and their hover texts can be
  // reached.
  for (std::size_t i = 0; i < days.size(); ++i) {
    double x = left + (static_cast<double>(i) + 0.5) * slot;
    if (i % every == 0) svg += svg_text(x, bottom + 18, days[i].key, "middle", " class=\"day\"");
    if (days[i].phones == 0) continue;  // retests only: no yield of its own
    for (const series_row& s : series) {
      double v = (days[i].*s.value)();
      svg += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(y_of(v)) +
             "\" r=\"4\" fill=\"" + s.colour + "\"" + attribute("data-series", s.name) +
             attribute("data-day", days[i].key) + number_attribute("data-value", v) + "><title>" +
             escaped(days[i].key + " " + s.name + " yield " + percent_text(v) + " (" +
                     std::to_string(days[i].*s.count) + " of " + std::to_string(days[i].phones) +
                     " phones)") +
             "</title></circle>";
    }
  }
  return svg + "</svg>";
}

// A label above the plot: where it wants to be, and the row it got.
struct limit_label {
  std::string text;
  double x;       // the line's position
  bool leftward;  // drawn to the left of its line
  // Both ends are worked out from leftward on each call, so histogram can turn a label round by
  // changing the flag alone.
  [[nodiscard]] double from() const { return leftward ? x - 4 - label_width(text) : x + 4; }
  [[nodiscard]] double to() const { return leftward ? x - 4 : x + 4 + label_width(text); }
};

// ---- a measurement's histogram, its limits drawn as lines.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
std::string histogram(const measurement_row& m) {
  const double width = 600;
  const double height = 230;
  const double left = 56;
  const double right = width - 16;
  const double top = 50;
  const double bottom = height - 40;
  // min and max must come from recorded values; results_page calls this only when count is not
  // zero.
  double data_lo = m.min;
  double data_hi = m.max;
  double span = data_hi - data_lo;
  // Equal values have no spread, so one is made up from their size: 100 gives 10, and 5 gives the
  // minimum of 1. The bin width and the reach for nearby limits are based on it.
  if (span <= 0) span = std::max(std::fabs(data_lo) * 0.1, 1.0);
  // The square root of the count, held between 5 and 30: 4 values get 5 bins, 100 get 10, 2000 get
  // 30.
  int bins =
      static_cast<int>(std::clamp(std::ceil(std::sqrt(static_cast<double>(m.count))), 5.0, 30.0));
  double bin_lo = data_lo;
  double bin_w = (data_hi - data_lo) / bins;
  if (bin_w <= 0) {
    // One narrow bin centred on the single value: for 5, span is 1 and the bin runs from 4.95 to
    // 5.05.
    bins = 1;
    bin_w = span / 10;
    bin_lo = data_lo - bin_w / 2;
  } else {
    // A limit among the values falls on a bin's edge, so no bar holds
    // values from both of its sides.
    std::optional<double> edge;
    // The bins are lined up with one limit only. The low one is tried first, and the high one
    // counts when the low one is absent or not strictly between the smallest and largest value.
    for (const auto& limit : {m.low, m.high})
      if (!edge && limit && *limit > data_lo && *limit < data_hi) edge = limit;
    if (edge) {
      // Steps back from the limit in whole bins until the smallest value is covered. For values 0
      // to 10, a width of 2 and a limit of 5, bin_lo is 5 - 3 * 2 = -1, and six bins reach 11 with
      // an edge at 5.
      bin_lo = *edge - std::ceil((*edge - data_lo) / bin_w) * bin_w;
      bins = static_cast<int>(std::floor((data_hi - bin_lo) / bin_w)) + 1;
    }
  }
  // A limit near the values widens the view to show it; one far off is
  // named at the edge instead of squeezing the values into a sliver.
  double lo = std::min(data_lo, bin_lo);
  double hi = std::max(data_hi, bin_lo + bins * bin_w);
  // Near means within two spans of the values: for 0 to 10, limits from -20 to 30.
  auto near = [&](double limit) {
    return limit >= data_lo - 2 * span && limit <= data_hi + 2 * span;
  };
  if (m.low && near(*m.low)) lo = std::min(lo, *m.low);
  if (m.high && near(*m.high)) hi = std::max(hi, *m.high);
  if (hi - lo <= 0) {
    lo -= span / 2;
    hi += span / 2;
  }
  // The margin keeps outer bars and limit lines off the ends of the plot. It must be added before
  // x_of is used, since x_of reads lo and hi by reference.
  double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  auto x_of = [&](double v) { return left + (v - lo) / (hi - lo) * (right - left); };

  std::vector<long> inside(bins);
  std::vector<long> outside(bins);
  for (double v : m.values) {
    // Without a limit to line up with, the largest value sits on the last bin's upper edge and
    // would get index bins; the clamp puts it in the last bin.
    int b = std::clamp(static_cast<int>((v - bin_lo) / bin_w), 0, bins - 1);
    // A value equal to a limit counts as within it. This is decided for each value, not for each
    // bin, so a bin can hold both kinds.
    bool out = (m.low && v < *m.low) || (m.high && v > *m.high);
    ++(out ? outside : inside)[b];
  }
  long most = 1;
  for (int b = 0; b < bins; ++b) most = std::max(most, inside[b] + outside[b]);
  auto y_of = [&](long count) {
    return bottom - static_cast<double>(count) / static_cast<double>(most) * (bottom - top);
  };

  std::string svg = svg_open("histogram", width, height,
                             attribute("data-name", m.name) +
                                 number_attribute("data-count", static_cast<double>(m.count)));
  for (long t : {0L, most}) {
    svg += line(left, y_of(t), right, y_of(t), "#e4e4e4");
    svg += svg_text(left - 6, y_of(t) + 4, std::to_string(t), "end", " class=\"tick\"");
  }
  for (int b = 0; b < bins; ++b) {
    long total = inside[b] + outside[b];
    if (total == 0) continue;
    double a = bin_lo + b * bin_w;
    double x0 = x_of(a);
    double x1 = x_of(a + bin_w);
    // One pixel less than the bin, to part neighbouring bars, but never under one pixel wide.
    double w = std::max(1.0, x1 - x0 - 1);
    svg += "<g class=\"bin\"" + number_attribute("data-count", static_cast<double>(total)) +
           number_attribute("data-out", static_cast<double>(outside[b])) + "><title>" +
           escaped(number_text(a) + " to " + number_text(a + bin_w) + ": " + std::to_string(total) +
                   (outside[b] ? ", " + std::to_string(outside[b]) + " out of limits" : "")) +
           "</title>";
    if (inside[b]) svg += rect(x0, y_of(inside[b]), w, bottom - y_of(inside[b]), kBlue);
    // The orange part stands on the blue one: with 3 inside and 1 outside it reaches from the
    // height for 4 down to the height for 3.
    if (outside[b]) svg += rect(x0, y_of(total), w, y_of(inside[b]) - y_of(total), kOrange);
    svg += "</g>";
  }
  svg += line(left, bottom, right, bottom, kAxisGrey);
  for (double t : axis_ticks(lo, hi, right - left)) {
    svg += line(x_of(t), bottom, x_of(t), bottom + 4, kAxisGrey);
    svg += svg_text(x_of(t), bottom + 18, number_text(t), "middle", " class=\"tick\"");
  }

  // The limits: a dashed line each, labelled above the plot; labels that
  // would run into each other or off the picture take another row.
  std::vector<limit_label> labels;
  // Draws the line at once but only collects the label, as its row depends on the other label's
  // place.
  auto limit = [&](const char* which, double v, const std::string& text, bool leftward) {
    if (v < lo || v > hi) {  // off the scale: named at its edge, pointing the way
      bool below = v < lo;
      // The 4 pixels cancel the gap that limit_label adds, so the text starts exactly at the
      // plot's left edge or ends at its right one.
      labels.push_back({below ? "\xE2\x97\x80 " + text : text + " \xE2\x96\xB6",
                        below ? left - 4 : right + 4, !below});
      // The empty group draws nothing, but keeps the limit's name and value in the page as the
      // dashed line would.
      svg += "<g class=\"limit off-scale\"" + attribute("data-limit", which) +
             number_attribute("data-value", v) + "/>";
      return;
    }
    svg += line(x_of(v), top - 4, x_of(v), bottom, kLimitRed,
                " stroke-width=\"2\" stroke-dasharray=\"5,3\" class=\"limit\"" +
                    attribute("data-limit", which) + number_attribute("data-value", v));
    labels.push_back({text, x_of(v), leftward});
  };
  // Equal limits would put two lines and two labels on one spot, so they are drawn as one.
  if (m.low && m.high && *m.low == *m.high) {
    limit("exact", *m.low, "= " + number_text(*m.low), false);
  } else {
    if (m.low) limit("low", *m.low, "low " + number_text(*m.low), true);
    if (m.high) limit("high", *m.high, "high " + number_text(*m.high), false);
  }
  std::vector<std::pair<double, double>> taken[2];
  for (limit_label& l : labels) {
    // The side must be settled before the row is chosen, because turning a label changes the
    // stretch it covers.
    if (l.from() < 0) l.leftward = false;
    if (l.to() > width) l.leftward = true;
    int row = 0;
    // There are at most two labels, low and high, so checking the first row is enough: a label
    // that comes within 6 pixels of the other moves to the second row.
    for (auto& [from, to] : taken[0])
      if (l.from() < to + 6 && from < l.to() + 6) row = 1;
    taken[row].emplace_back(l.from(), l.to());
    svg += svg_text(l.from(), row == 0 ? top - 26 : top - 12, l.text, "start",
                    " class=\"limit-label\"");
  }
  return svg + "</svg>";
}

// The Pareto, then its table: each step's row, its measurements under it.
std::string failures_section(const failure_table& failing) {
  if (failing.steps.empty()) return "<p class=\"none\">No failures.</p>";
  std::string html = "<p>" + escaped(failures_scope_text(failing)) + ".</p>";
  html += pareto_chart(failing);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> classes;
  for (const failure_row& f : failing.steps) {
    // One step yields several rows: an empty third cell marks a measurement's row, which the style
    // sheet indents. That cell has to be read before the row is moved away.
    for (auto& row : failure_cells(f)) {
      classes.emplace_back(row[2].empty() ? "measurement" : "step");
      rows.push_back(std::move(row));
    }
  }
  return html + html_table("failures", failure_columns(), rows, classes);
}

std::string throughput_section(const std::vector<throughput_row>& times) {
  if (times.empty()) return "<p class=\"none\">No runs.</p>";
  std::vector<std::vector<std::string>> rows;
  rows.reserve(times.size());
  for (const throughput_row& t : times) rows.push_back(throughput_cells(t));
  return "<p>Units per hour: 3600 s over a run's mean test time, one phone at a time.</p>" +
         html_table("throughput", throughput_columns(), rows);
}

std::string scope_text(const run_filter& f, const yield_table& all_days) {
  std::string text = std::to_string(all_days.all.runs) + " runs of " +
                     std::to_string(all_days.all.phones) + " phones";
  // The first and last groups are taken as the ends of the period, so the day table must be in
  // date order.
  if (!all_days.groups.empty())
    text += ", " + all_days.groups.front().key + " to " + all_days.groups.back().key + " (UTC)";
  if (!f.station.empty()) text += "; station " + f.station;
  if (!f.script.empty()) text += "; script " + f.script;
  if (!f.since.empty()) text += "; since " + f.since;
  if (!f.until.empty()) text += "; before " + f.until;
  return text;
}

}  // namespace

std::string results_page(database& db, const run_filter& filter, bool per_request) {
  yield_table by_station = yield(db, filter, yield_grouping::station);
  yield_table by_script = yield(db, filter, yield_grouping::script);
  // The day table serves three places: the scope line under the heading, the last yield table and
  // the chart over time.
  yield_table by_day = yield(db, filter, yield_grouping::day);
  failure_table failing = failures(db, filter);
  std::vector<throughput_row> times = throughput(db, filter);
  std::vector<measurement_row> measured = measurements(db, filter, per_request);

  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Line "
      "results</title><style>";
  html += kStyle;
  html += "</style></head><body>\n<h1>Line results</h1>\n<p class=\"scope\">" +
          escaped(scope_text(filter, by_day)) + "</p>\n";

  html += "<section id=\"yield\"><h2>Yield</h2>";
  if (by_station.all.runs == 0) {
    html += "<p class=\"none\">No runs (for this filter).</p>";
  } else {
    html +=
        "<p>A phone's first run decides its first-pass yield, its last run its final yield.</p>";
    html += yield_section(by_station) + yield_section(by_script) + yield_section(by_day);
  }
  html += "</section>\n<section id=\"yield-over-time\"><h2>Yield over time</h2>";
  html += by_day.groups.empty() ? "<p class=\"none\">No runs.</p>" : yield_over_time(by_day);

  html += "</section>\n<section id=\"failures\"><h2>Failures</h2>";
  html += failures_section(failing);

  html += "</section>\n<section id=\"throughput\"><h2>Test time</h2>";
  html += throughput_section(times);

  html += "</section>\n<section id=\"measurements\"><h2>Measurements</h2>";
  if (measured.empty()) {
    html += "<p class=\"none\">No measurements recorded.</p>";
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(measured.size());
    for (const measurement_row& m : measured) rows.push_back(measurement_cells(m));
    // The table lists the measurements together first; the figures then follow in the same order.
    html += html_table("measurements", measurement_columns(per_request), rows);
    for (const measurement_row& m : measured) {
      std::string caption = m.name + (m.request ? " of " + *m.request : "") +
                            (m.unit ? " (" + *m.unit + ")" : "") + ", limits " +
                            limits_text(m.low, m.high);
      std::string request = m.request ? attribute("data-request", *m.request) : "";
      html += "<figure class=\"measurement\"" + attribute("data-name", m.name) + request +
              "><figcaption>" + escaped(caption) + "</figcaption>";
      // Without values there is no range to draw, so the figure keeps its caption and limits and
      // says so instead.
      html += m.count ? histogram(m) : "<p class=\"none\">No values recorded.</p>";
      html += "</figure>";
    }
  }
  html += "</section>\n</body></html>\n";
  return html;
}

}  // namespace mmi_results
