#include "tools/report/timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "common/xml_text.h"
#include "tools/report/text_width.h"
#include "tools/report/timeline_view.h"

namespace mmi {
namespace {

// The picture's frame, in pixels.
constexpr double kLeft = 210;  // lane names
constexpr double kPlotWidth = 1200;
constexpr double kRight = 50;
constexpr double kWidth = kLeft + kPlotWidth + kRight;
constexpr double kTitleBaseline = 20;
constexpr double kHeadTop = 32;  // the requests' names and outcomes
constexpr double kHeadHeight = 16;
constexpr double kReplyHeight = 12;
constexpr double kRowHeight = 20;  // one row of bars; a lane has more when its commands overlap
constexpr double kBarHeight = 15;
constexpr double kMinBarWidth = 3;  // a command of a few milliseconds stays in sight
constexpr double kLanePad = 3;
constexpr double kTableColumnWidth = 470;
constexpr double kTableRowHeight = 15;

// A run longer than this (requests, threads or commands) is drawn as an
// overview strip and the parts around its failures in detail: at a few
// pixels a request nothing on a band can be read, and a browser takes long
// over a picture of them all.
constexpr std::size_t kMostRequestsDrawnWhole = 200;
constexpr std::size_t kMostLanesDrawnWhole = 32;
constexpr std::size_t kMostCommandsDrawnWhole = 2000;
// The table lists every request of a run up to this many; of a longer run,
// as many of those that did not pass.
constexpr std::size_t kMostTableRows = 300;
// The overview: the strip, the row of detail numbers above it, and the
// narrowest mark of a request that did not pass.
constexpr double kOverviewHeight = 24;
constexpr double kOverviewNumbers = 12;
constexpr double kMinMarkWidth = 3;
// A detail part: its caption above its band heads, and the room between parts.
constexpr double kPartCaptionHeight = 20;
constexpr double kPartGap = 8;
constexpr const char* kDetailMarkStyle =
    "class=\"detail-outline\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"";

// Font sizes; every text is monospaced (text_width.h).
constexpr double kTitleFont = 13;
constexpr double kLaneFont = 11;
constexpr double kLabelFont = 10;
constexpr double kGapFont = 9;

// Stretches without events shorter than this stay to scale: the module's
// pauses are what a reader looks for. Longer ones (a wait for a driver, a
// tool that hangs) shrink to kBreakWidth; the break's mark leaves kBreakInset
// clear at each end, so a bar ending at the break still shows its end.
constexpr double kMinCompressMs = 3000;
constexpr double kCompressFractionOfRun = 1.0 / 30;
constexpr double kBreakWidth = 36;
// A stretch inside a request that did not pass (the hang that timed out)
// stays wide enough for its band to say why.
constexpr double kFailedBreakWidth = 240;
constexpr double kBreakInset = 6;
// Ticks no closer than this, in pixels.
constexpr double kMinTickSpacing = 80;

// Okabe-Ito colours: told apart with every common colour-vision deficiency.
// Each outcome also prints its name on its band and in the table.
// clang-format off
struct outcome_row {
  outcome which;
  const char* label;
  const char* colour;
};
const outcome_row kOutcomes[] = {
  {outcome::pass,        "pass",        "#009E73"},
  {outcome::fail,        "fail",        "#D55E00"},
  {outcome::timeout,     "timeout",     "#E69F00"},
  {outcome::interrupted, "interrupted", "#CC79A7"},
  {outcome::module_exit, "module exit", "#F0E442"},
  {outcome::undelivered, "undelivered", "#56B4E9"},
  {outcome::not_run,     "not run",     "#999999"},
  {outcome::skipped,     "skipped",     "#DDDDDD"},
};

// A command's end, shown by fill and, past colour, by a pattern.
struct status_row {
  const char* status;
  const char* legend;
  const char* colour;
  const char* pattern;  // none, or the id of a pattern laid over the fill
};
const status_row kStatuses[] = {
  {"exit0",        "exit 0",                          "#0072B2", nullptr},
  {"exit_nonzero", "exit not 0",                      "#0072B2", "mmi-tl-hatch"},
  {"signal",       "signal, or failed on purpose",    "#000000", "mmi-tl-cross"},
  {"no_end",       "no end recorded",                 "#999999", "mmi-tl-hatch"},
};
// clang-format on

const outcome_row& outcome_of(outcome which) {
  for (const outcome_row& row : kOutcomes) {
    if (which == row.which) return row;
  }
  return kOutcomes[1];
}

const status_row& status_of(const command& c) {
  const char* which = !c.end_ms                         ? "no_end"
                      : c.failed_on_purpose || c.signal ? "signal"
                      : c.exit_code == 0                ? "exit0"
                                                        : "exit_nonzero";
  for (const status_row& row : kStatuses) {
    if (std::string(which) == row.status) return row;
  }
  return kStatuses[0];
}

std::string num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "120 ms", "1.70 s", "2:05".
std::string duration_text(double ms) {
  char text[32];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%.0f ms", ms);
  } else if (ms < 10000) {
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  } else if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000);
  } else {
    long seconds = std::lround(ms / 1000);
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  }
  return text;
}

// The same without the blank, for the narrow gaps between bars: "100ms".
std::string short_duration_text(double ms) {
  std::string text = duration_text(ms);
  std::size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.erase(blank, 1);
}

std::string result_text(const command& c) {
  if (c.failed_on_purpose) return "failed on purpose (MMI_FAULT)";
  if (!c.end_ms) return "no end recorded";
  if (c.signal) return "ended by signal " + std::to_string(*c.signal);
  if (c.exit_code) return "exit " + std::to_string(*c.exit_code);
  if (c.status) return "status " + std::to_string(*c.status);
  return "ended";
}

// Text for XML content and attributes alike. Control characters (a hostile
// tool's output in a reply) are not allowed in XML, so they show as \xNN.
constexpr xml_style kPictureText = {true, false, true};

std::string esc(const std::string& text) { return xml_escaped(text, kPictureText); }

std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A text as the report carries it: bytes that are not UTF-8 replaced by
// U+FFFD, as the report's writer replaces them.
std::string as_in_report(const std::string& text) {
  using nlohmann::json;
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

struct interval {
  double from;
  double to;
};

// The picture goes out in pieces of about this size, so that it never has to
// be held whole.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

class svg_writer {
 public:
  // put: where each full piece goes; null keeps the whole text.
  explicit svg_writer(const svg_sink* put = nullptr) : put_(put) {}

  std::string& out() {
    spill();
    return out_;
  }

  void rect(double x, double y, double w, double h, const std::string& attributes) {
    spill();
    out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" " + attributes + "/>\n";
  }
  // A label; the class names what it labels (tests find every label).
  void text(double x, double y, double size, const std::string& css_class,
            const std::string& content, const std::string& extra = "") {
    spill();
    out_ += "<text class=\"" + css_class + "\" x=\"" + num(x) + "\" y=\"" + num(y) +
            "\" font-size=\"" + num(size) + "\"" + (extra.empty() ? "" : " " + extra) + ">" +
            esc(content) + "</text>\n";
  }
  void title(const std::string& content) { out_ += "<title>" + esc(content) + "</title>"; }

  // The last piece; false when any piece could not be put.
  bool finish() {
    send();
    return !failed_;
  }
  // The whole text, when there is no put.
  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void spill() {
    if (put_ != nullptr && out_.size() >= kPieceBytes) send();
  }
  void send() {
    if (put_ == nullptr) return;
    if (!failed_ && !out_.empty() && !(*put_)(out_)) failed_ = true;
    out_.clear();
  }

  const svg_sink* put_;
  std::string out_;
  bool failed_ = false;
};

// Where a strip of lanes sits: the requests' heads on top, their replies
// under them, then the lanes.
struct frame {
  double head_top;
  [[nodiscard]] double reply_top() const { return head_top + kHeadHeight + 2; }
  [[nodiscard]] double lanes_top() const { return reply_top() + kReplyHeight + 4; }
};
constexpr frame kWholeRun = {kHeadTop};

// Every moment something happens: a command or thread starts or ends, a
// request starts or ends, a reply comes. A long stretch between two of
// them is dull whether or not a command runs through it.
std::vector<double> event_times(const run& r, double origin_ms, double end) {
  std::vector<double> events{origin_ms, end};
  for (const command& c : r.commands) {
    events.push_back(c.start_ms);
    if (c.end_ms) events.push_back(*c.end_ms);
  }
  for (const thread_span& t : r.threads) {
    if (t.start_ms) events.push_back(*t.start_ms);
    if (t.end_ms) events.push_back(*t.end_ms);
  }
  for (const request& q : r.requests) {
    if (q.start_ms) events.push_back(*q.start_ms);
    if (q.end_ms) events.push_back(*q.end_ms);
    for (const reply& m : q.replies) events.push_back(m.ms);
  }
  for (const pause_span& p : r.pauses) {
    events.push_back(p.start_ms);
    events.push_back(p.end_ms);
  }
  return events;
}

// The spans of the requests that ran and did not pass, and how long the
// longest one that passed took.
std::vector<interval> failed_spans(const run& r, double end, double* longest_passed_ms) {
  std::vector<interval> failed;
  for (const request& q : r.requests) {
    if (!q.start_ms) continue;
    double until = q.end_ms.value_or(end);
    if (q.result == outcome::pass) {
      *longest_passed_ms = std::max(*longest_passed_ms, until - *q.start_ms);
    } else if (q.result != outcome::not_run) {
      failed.push_back({*q.start_ms, until});
    }
  }
  return failed;
}

}  // namespace

time_map::time_map(const run& r, double left, double width) {
  origin_ms_ = first_ms(r);
  double end = std::max(last_ms(r), origin_ms_ + 1);

  std::vector<double> events = event_times(r, origin_ms_, end);
  std::sort(events.begin(), events.end());
  std::vector<interval> pieces;
  for (std::size_t i = 1; i < events.size(); ++i) pieces.push_back({events[i - 1], events[i]});

  double threshold = std::max(kMinCompressMs, (end - origin_ms_) * kCompressFractionOfRun);
  std::vector<interval> breaks;
  for (const interval& p : pieces) {
    if (p.to - p.from > threshold) breaks.push_back(p);
  }
  double longest_passed_ms = 0;
  std::vector<interval> failed = failed_spans(r, end, &longest_passed_ms);
  auto in_failed = [&failed](const interval& b) {
    return std::any_of(failed.begin(), failed.end(), [&b](const interval& f) {
      return b.from >= f.from - 1e-6 && b.to <= f.to + 1e-6;
    });
  };
  // At most half the picture goes to breaks.
  double share = breaks.empty() ? 0 : width / 2 / static_cast<double>(breaks.size());
  double linear_ms = end - origin_ms_;
  for (const interval& b : breaks) linear_ms -= b.to - b.from;
  double normal_width = 0;
  for (const interval& b : breaks) normal_width += in_failed(b) ? 0 : std::min(kBreakWidth, share);
  // A failed stretch at least as wide as the longest request that passed
  // (drawn to scale): then the failure is the widest thing in the picture.
  double failed_width = std::max(kFailedBreakWidth, (width - normal_width) * longest_passed_ms /
                                                        (linear_ms + longest_passed_ms) * 1.1);
  // Failed stretches together take at most half the picture.
  double failed_breaks = 0;
  for (const interval& b : breaks) failed_breaks += in_failed(b) ? 1 : 0;
  if (failed_breaks > 0) failed_width = std::min(failed_width, width / 2 / failed_breaks);
  std::vector<double> break_widths;
  double breaks_width = 0;
  for (const interval& b : breaks) {
    break_widths.push_back(in_failed(b) ? failed_width : std::min(kBreakWidth, share));
    breaks_width += break_widths.back();
  }
  px_per_ms_ = (width - breaks_width) / linear_ms;

  double x0 = left;
  double from = origin_ms_;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    const interval& b = breaks[i];
    double x1 = x0 + (b.from - from) * px_per_ms_;
    segments_.push_back({from, b.from, x0, x1, false});
    segments_.push_back({b.from, b.to, x1, x1 + break_widths[i], true});
    x0 = x1 + break_widths[i];
    from = b.to;
  }
  segments_.push_back({from, end, x0, left + width, false});
}

double time_map::x(double ms) const {
  if (ms <= segments_.front().from_ms) return segments_.front().x0;
  for (const segment& s : segments_) {
    if (ms <= s.to_ms) {
      double span = s.to_ms - s.from_ms;
      return span <= 0 ? s.x0 : s.x0 + (ms - s.from_ms) / span * (s.x1 - s.x0);
    }
  }
  return segments_.back().x1;
}

bool time_map::compressed_within(double from_ms, double to_ms) const {
  return std::any_of(segments_.begin(), segments_.end(), [&](const segment& s) {
    return s.compressed && s.from_ms >= from_ms && s.to_ms <= to_ms;
  });
}

namespace {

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

struct lane_layout {
  std::vector<int> threads;  // one, or those that took turns on a shared lane
  double top;
  double height;
  std::map<long, int> row_of;  // command id -> row within the lane
  int rows = 1;

  [[nodiscard]] int thread() const { return threads.front(); }
  [[nodiscard]] bool holds(int thread) const {
    return std::find(threads.begin(), threads.end(), thread) != threads.end();
  }
};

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
    lane.rows = std::max<int>(1, static_cast<int>(row_free.size()));
    lane.height = lane.rows * kRowHeight + 2 * kLanePad;
    top += lane.height;
    lanes.push_back(lane);
  }
  return lanes;
}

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

void write_bar_fill(svg_writer* svg, const status_row& status, double x, double y, double w,
                    double h) {
  svg->rect(x, y, w, h, std::string("class=\"bar\" fill=\"") + status.colour + "\"");
  if (status.pattern != nullptr) {
    svg->rect(x, y, w, h,
              std::string("class=\"bar-pattern\" fill=\"url(#") + status.pattern + ")\"");
  }
}

// The command a request that never returned was in: the last one started
// while it ran that was still running when it ended, else the last one
// started while it ran. By time, as a report read back has it.
const command* hung_in(const run& r, const request& q) {
  if (!q.start_ms) return nullptr;
  double until = q.end_ms.value_or(last_ms(r));
  const command* last = nullptr;
  const command* running = nullptr;
  for (const command& c : r.commands) {
    if (c.start_ms < *q.start_ms || c.start_ms > until) continue;
    last = &c;
    if (!c.end_ms || *c.end_ms >= until) running = &c;
  }
  return running != nullptr ? running : last;
}

// The first expected line the replies did not match, and what came.
std::string first_mismatch(const request& q) {
  const std::vector<expected_line>& lines = q.plan.expected.lines;
  for (std::size_t i = 0; i < std::max(lines.size(), q.received.size()); ++i) {
    bool have_expected = i < lines.size();
    bool have_received = i < q.received.size();
    if (have_expected && have_received && lines[i].matches(q.received[i])) continue;
    return "expected " +
           (have_expected ? "\"" + one_line(lines[i].source()) + "\"" : std::string("nothing")) +
           ", got " +
           (have_received ? "\"" + one_line(q.received[i]) + "\"" : std::string("nothing"));
  }
  return "";
}

// Why a request did not pass, in a few words for its band: the first
// mismatched line, the measurement out of limits, "no reply", the command
// it hung in. Empty for one that passed or failed by its verdict alone.
std::string failure_reason(const run& r, const request& q) {
  if (q.result == outcome::timeout || q.result == outcome::interrupted) {
    const command* c = hung_in(r, q);
    std::string how = q.result == outcome::timeout ? "timed out" : "interrupted";
    return c == nullptr ? "" : how + " in: " + one_line(as_in_report(c->text));
  }
  if (q.result != outcome::fail) return "";
  if (q.plan.expected.any() && !q.checked.lines_met) return first_mismatch(q);
  for (const measurement_result& m : q.measured) {
    if (!m.passed) return one_line(m.reason);
  }
  if (q.silent_under_strict) return "no reply";
  if (q.plan.expected.verdict && !q.checked.verdict_met)
    return "verdict " + std::to_string(q.verdict.value_or(0));
  return "";
}

// A request's number on its band and in the table, with what the script's
// flow made of it: which attempt under a retry line, the teardown's.
std::string request_tag(const request& q) {
  std::string tag = std::to_string(q.index);
  if (q.attempt > 1) tag += " try " + std::to_string(q.attempt);
  if (q.plan.teardown) tag += " teardown";
  return tag;
}

std::string request_title(const run& r, const request& q) {
  std::string title = "request " + std::to_string(q.index);
  if (q.plan.line > 0) title += " (line " + std::to_string(q.plan.line) + ")";
  if (q.attempt > 0)
    title += ", attempt " + std::to_string(q.attempt) + (q.final_attempt ? "" : ", tried again");
  if (q.round > 0) title += ", round " + std::to_string(q.round);
  if (q.plan.teardown) title += ", teardown";
  title += ": " + q.plan.text + "\n" + outcome_of(q.result).label;
  if (q.verdict) title += ", verdict " + std::to_string(*q.verdict);
  if (q.start_ms && q.end_ms) title += ", " + duration_text(*q.end_ms - *q.start_ms);
  if (std::string why = failure_reason(r, q); !why.empty()) title += "\n" + why;
  if (q.plan.expected.any() && !q.checked.met) {
    std::string table = side_by_side(q.plan.expected, q.received, q.verdict.value_or(0));
    table.pop_back();  // its last line feed
    title += "\n" + table;
  }
  if (q.no_reply) title += "\nno reply";
  for (const reply& m : q.replies) title += "\nreply: " + one_line(m.text);
  for (const measurement_result& m : q.measured) {
    title += "\nmeasurement " + m.name + ": " + (m.value ? value_text(*m.value) : "no value") +
             (m.unit.empty() || !m.value ? "" : " " + m.unit) + " (limit " + m.bounds.text(m.unit) +
             ")" + (m.passed ? "" : ", out of limits: " + one_line(m.reason));
  }
  return title;
}

void write_bands(svg_writer* svg, const run& r, const time_map& map, const frame& f,
                 double lanes_bottom) {
  int drawn = 0;
  for (const request& q : r.requests) {
    if (!q.start_ms) continue;
    const outcome_row& shown = outcome_of(q.result);
    double x0 = map.x(*q.start_ms);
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
    if (std::string reason = failure_reason(r, q); !reason.empty())
      why = q.result == outcome::fail ? why + ": " + reason : reason;
    std::string label = request_tag(q) + " " + q.plan.text + ": " + why;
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

// The threads of a shared lane, as an attribute ( data-threads="2 4"), or
// "" for a lane of one thread.
std::string shared_threads_attribute(const lane_layout& lane) {
  if (lane.threads.size() < 2) return "";
  std::string ids;
  for (int thread : lane.threads) ids += (ids.empty() ? "" : " ") + std::to_string(thread);
  return " data-threads=\"" + ids + "\"";
}

void write_lanes(svg_writer* svg, const run& r, const time_map& map,
                 const std::vector<lane_layout>& lanes) {
  for (std::size_t n = 0; n < lanes.size(); ++n) {
    const lane_layout& lane = lanes[n];
    std::string name = lane_name(r, lane.threads);
    std::string shared = shared_threads_attribute(lane);
    svg->out() += "<g class=\"lane\" data-thread=\"" + std::to_string(lane.thread()) + "\"" +
                  shared + " data-name=\"" + esc(name) + "\">\n";
    svg->rect(kLeft, lane.top, kPlotWidth, lane.height,
              std::string("class=\"lane-bg\" fill=\"") + (n % 2 == 0 ? "#000000" : "#ffffff") +
                  "\" fill-opacity=\"0.035\" stroke=\"#cccccc\" stroke-width=\"0.5\"");
    svg->text(kLeft - 8, lane.top + kLanePad + 14, kLaneFont, "lane-label",
              fitted(name, kLeft - 16, kLaneFont), "text-anchor=\"end\"");

    // Bars, and between consecutive bars of a row the pause they leave.
    std::map<int, const command*> previous_in_row;
    for (const command& c : r.commands) {
      if (!lane.holds(c.thread)) continue;
      int row = lane.row_of.at(c.id);
      double y = lane.top + kLanePad + row * kRowHeight + (kRowHeight - kBarHeight) / 2;
      double end = end_or_last(r, c);
      // A command of no time at the run's last instant still fits its
      // least width inside the plot.
      double x0 = std::min(map.x(c.start_ms), kLeft + kPlotWidth - kMinBarWidth);
      double w = std::max(map.x(end) - x0, kMinBarWidth);
      const status_row& status = status_of(c);

      auto before = previous_in_row.find(row);
      if (before != previous_in_row.end()) {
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
      std::string on = lane.threads.size() == 1 ? name : lane_name(r, c.thread);
      svg->title(c.text + "\ncommand " + std::to_string(c.id) + ", " + c.call + " on " + on + "\n" +
                 duration_text(c.start_ms - map.origin_ms()) + " to " +
                 (c.end_ms ? duration_text(*c.end_ms - map.origin_ms()) : std::string("?")) + " (" +
                 duration_text(end - c.start_ms) + "), " + result_text(c));
      svg->out() += "\n";
      write_bar_fill(svg, status, x0, y, w, kBarHeight);
      std::string label = fitted(c.text, w - 6, kLabelFont);
      if (!label.empty()) {
        svg->text(x0 + 3, y + 11, kLabelFont, "bar-label", label,
                  "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"2\" stroke-opacity=\"0.5\" "
                  "paint-order=\"stroke\"");
      }
      svg->out() += "</g>\n";
    }
    svg->out() += "</g>\n";
  }
}

// The axis under the lanes, its grid over them from grid_top, a compressed
// stretch's mark from f's top; returns the y below it.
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

// Swatches and what they mean; returns the y below. A long run's picture
// also has the mark of a part drawn in detail.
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

request as_in_report(const request& drawn) {
  request q = drawn;
  q.plan.text = as_in_report(q.plan.text);
  for (reply& m : q.replies) m.text = as_in_report(m.text);
  return q;
}

// The run's texts as its report carries them, so that mmi-host's picture of
// its own run and mmi-timeline's picture of its report are the same file.
run as_in_report(const run& drawn) {
  run r = drawn;
  r.start_utc = as_in_report(r.start_utc);
  for (request& q : r.requests) q = as_in_report(q);
  for (command& c : r.commands) c.text = as_in_report(c.text);
  return r;
}

// The requests the table lists: all of a run of a few hundred; of a longer
// one as many of those that did not pass: those that ended in an error
// first, then those that failed, then those that did not run, each in order.
struct table_rows {
  std::vector<std::size_t> listed;  // positions in run::requests, in order
  std::size_t passed_left_out = 0;
  std::size_t failed_left_out = 0;
  std::size_t not_run_left_out = 0;
  [[nodiscard]] bool any_left_out() const {
    return passed_left_out + failed_left_out + not_run_left_out > 0;
  }
};

// One more row of a kind the table has room for.
bool takes_row(std::size_t* room) {
  if (*room == 0) return false;
  --*room;
  return true;
}

table_rows choose_table_rows(const run& r) {
  table_rows rows;
  bool all = r.requests.size() <= kMostTableRows;
  std::size_t errors = 0;
  std::size_t failed = 0;
  for (const request& q : r.requests) {
    errors += ended_in_error(q) ? 1 : 0;
    failed += q.start_ms && q.result == outcome::fail ? 1 : 0;
  }
  std::size_t error_room = std::min(errors, kMostTableRows);
  std::size_t failed_room = std::min(failed, kMostTableRows - error_room);
  std::size_t not_run_room = kMostTableRows - error_room - failed_room;
  for (std::size_t n = 0; n < r.requests.size(); ++n) {
    const request& q = r.requests[n];
    if (!all && q.result == outcome::pass) {
      ++rows.passed_left_out;
      continue;
    }
    std::size_t* room = !q.start_ms         ? &not_run_room
                        : ended_in_error(q) ? &error_room
                                            : &failed_room;
    if (all || takes_row(room)) {
      rows.listed.push_back(n);
    } else {
      ++(q.start_ms ? rows.failed_left_out : rows.not_run_left_out);
    }
  }
  return rows;
}

std::size_t table_per_column(const table_rows& rows) {
  auto columns = static_cast<std::size_t>((kWidth - kLeft) / kTableColumnWidth);
  return (rows.listed.size() + columns - 1) / columns;
}

double table_bottom(const table_rows& rows, double top) {
  double bottom =
      top +
      static_cast<double>(std::max<std::size_t>(table_per_column(rows), 1)) * kTableRowHeight + 10;
  return rows.any_left_out() ? bottom + kTableRowHeight : bottom;
}

std::string left_out_text(const table_rows& rows) {
  struct part {
    std::size_t count;
    const char* what;
  };
  const part parts[] = {{rows.passed_left_out, "passed"},
                        {rows.failed_left_out, "did not pass"},
                        {rows.not_run_left_out, "did not run"}};
  std::string text = "not listed:";
  bool first = true;
  for (const part& p : parts) {
    if (p.count == 0) continue;
    text += std::string(first ? " " : ", ") + std::to_string(p.count) +
            (first ? " requests that " : " that ") + p.what;
    first = false;
  }
  return text;
}

// The requests in a table, not run ones included: the bands name only what
// fits on them.
double write_table(svg_writer* svg, const run& r, const time_map& map, const table_rows& rows,
                   double top, bool converted) {
  svg->out() += "<g class=\"table\">\n";
  svg->text(10, top + 10, kLabelFont, "table-title", "requests");
  std::size_t per_column = table_per_column(rows);
  int index_width = 3;
  if (!rows.listed.empty())
    index_width =
        std::max(3, static_cast<int>(std::to_string(r.requests[rows.listed.back()].index).size()));
  for (std::size_t n = 0; n < rows.listed.size(); ++n) {
    const request& listed = r.requests[rows.listed[n]];
    request copy = converted ? request{} : as_in_report(listed);
    const request& q = converted ? listed : copy;
    const outcome_row& shown = outcome_of(q.result);
    std::size_t column = n / per_column;
    double x = kLeft + static_cast<double>(column) * kTableColumnWidth;
    double y = top + static_cast<double>(n % per_column) * kTableRowHeight;
    char row[256];
    // The columns stay in line: the attempt and the teardown go with the text.
    std::string tag = request_tag(q);
    std::string tagged = q.plan.text;
    if (std::size_t past_index = tag.find(' '); past_index != std::string::npos)
      tagged += " (" + tag.substr(past_index + 1) + ")";
    std::string text = fitted(tagged, 26 * kLabelFont * kMonoAdvance, kLabelFont, 1);
    std::string when = q.start_ms ? "at " + duration_text(*q.start_ms - map.origin_ms()) : "";
    std::string took = q.start_ms && q.end_ms ? duration_text(*q.end_ms - *q.start_ms) : "";
    std::snprintf(row, sizeof row, "%*d %-26s %-11s %8s %10s", index_width, q.index, text.c_str(),
                  shown.label, took.c_str(), when.c_str());
    svg->out() += "<g class=\"table-row\" data-index=\"" + std::to_string(q.index) +
                  "\" data-outcome=\"" + outcome_name(q.result) + "\">";
    svg->title(request_title(r, q));
    svg->rect(x, y + 1, 10, 10, std::string("fill=\"") + shown.colour + "\"");
    svg->text(x + 14, y + 10, kLabelFont, "table-label", row, "xml:space=\"preserve\"");
    svg->out() += "</g>\n";
  }
  if (rows.any_left_out()) {
    double y = top + static_cast<double>(std::max<std::size_t>(per_column, 1)) * kTableRowHeight;
    svg->text(kLeft, y + 10, kLabelFont, "table-left-out", left_out_text(rows), "fill=\"#444444\"");
  }
  svg->out() += "</g>\n";
  return table_bottom(rows, top);
}

std::string headline(const run& r) {
  tally counted = count(r);
  std::string text = "mmi-host run";
  if (!r.start_utc.empty()) text += " " + as_in_report(r.start_utc);
  text += ": " + std::to_string(counted.requests()) + " requests, " +
          std::to_string(counted.passed) + " passed, " + std::to_string(counted.failed) + " failed";
  if (counted.not_run > 0) text += ", " + std::to_string(counted.not_run) + " not run";
  if (counted.skipped > 0) text += ", " + std::to_string(counted.skipped) + " skipped";
  text += ", " + duration_text(last_ms(r) - first_ms(r));
  if (r.end && r.end->how != ending::completed)
    text += std::string(", ended: ") + ending_name(r.end->how);
  if (!r.end) text += ", no closing record";
  return text;
}

void write_head(svg_writer* svg, const run& r, double height) {
  svg->out() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg->out() += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
                "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
                num(height) + "\" font-family=\"DejaVu Sans Mono, monospace\">\n";
  write_defs(svg);
  svg->rect(0, 0, kWidth, height, "class=\"background\" fill=\"#ffffff\"");
  svg->text(10, kTitleBaseline, kTitleFont, "headline", headline(r));
}

// The y below a legend that starts at top.
double legend_bottom(double top, bool long_run) {
  svg_writer unused;
  return write_legend(&unused, top, long_run);
}

// A run of a few hundred requests and a few dozen threads: every request,
// command and reply to one scale (but for long quiet stretches).
bool write_whole(const run& drawn, const svg_sink* put) {
  run r = as_in_report(drawn);
  time_map map(r, kLeft, kPlotWidth);
  std::vector<lane_layout> lanes = lay_out_lanes(r, kWholeRun.lanes_top(), false);
  double lanes_bottom = lanes.back().top + lanes.back().height;
  double axis_bottom = lanes_bottom + 4 + 44;  // what write_axis gives
  double table_top = legend_bottom(axis_bottom, false);
  table_rows rows = choose_table_rows(r);

  svg_writer svg(put);
  write_head(&svg, r, table_bottom(rows, table_top));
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

// A part of a long run drawn in detail, laid out before it is drawn.
struct detail_part {
  detail_window window;
  run part;
  time_map map;
  frame at;
  std::vector<lane_layout> lanes;
  double lanes_bottom;

  [[nodiscard]] double bottom() const { return lanes_bottom + 4 + 44; }  // what write_axis gives
};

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
    if (!covered.empty() && x0 <= covered.back().x1 + 1) {
      covered.back().x1 = std::max(covered.back().x1, x1);
      covered.back().last = q.index;
    } else {
      covered.push_back({x0, x1, q.index, q.index, {}, outcome::pass});
    }
    if (!did_not_pass(q)) continue;
    covered.back().marked.push_back(q.index);
    double mark_x0 = std::min(x0, kLeft + kPlotWidth - kMinMarkWidth);
    double mark_x1 = std::max(x1, mark_x0 + kMinMarkWidth);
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

double overview_bottom(double top) { return top + kOverviewNumbers + kOverviewHeight + 4 + 44; }

// A longer run: the whole of it on an overview strip, the requests that did
// not pass and their neighbours in detail, and a table of those that did
// not pass.
bool write_long(const run& r, const svg_sink* put) {
  time_map map(r, kLeft, kPlotWidth);
  detail_choice chosen = detail_windows(r);
  double y = overview_bottom(kHeadTop) + kPartGap;
  std::vector<detail_part> parts;
  for (const detail_window& w : chosen.windows) {
    parts.push_back(lay_out_part(r, w, y));
    y = parts.back().bottom() + kPartGap;
  }
  double note_y = y;
  if (chosen.not_shown > 0) y += kTableRowHeight + kPartGap;
  double table_top = legend_bottom(y, true);
  table_rows rows = choose_table_rows(r);

  svg_writer svg(put);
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

bool is_long(const run& r) {
  return r.requests.size() > kMostRequestsDrawnWhole ||
         r.commands.size() > kMostCommandsDrawnWhole ||
         lane_threads(r).size() > kMostLanesDrawnWhole;
}

}  // namespace

bool write_timeline_svg(const run& drawn, const svg_sink& put) {
  return is_long(drawn) ? write_long(drawn, &put) : write_whole(drawn, &put);
}

std::string timeline_svg(const run& drawn) {
  std::string text;
  write_timeline_svg(drawn, [&text](const std::string& piece) {
    text += piece;
    return true;
  });
  return text;
}

}  // namespace mmi
