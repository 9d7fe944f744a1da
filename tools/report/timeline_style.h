// The picture's frame, fonts and colours: what every part of the drawing
// shares.
#pragma once

#include <cstddef>
#include <string>

#include "tools/run/run_model.h"

namespace mmi::picture {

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
constexpr double kTableRowHeight = 15;

// A long run's part drawn in detail, as the overview and the legend mark it.
constexpr const char* kDetailMarkStyle =
    "class=\"detail-outline\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"";

// Font sizes; every text is monospaced (text_width.h).
constexpr double kTitleFont = 13;
constexpr double kLaneFont = 11;
constexpr double kLabelFont = 10;
constexpr double kGapFont = 9;

// Okabe-Ito colours: told apart with every common colour-vision deficiency.
// Each outcome also prints its name on its band and in the table.
// clang-format off
struct outcome_row {
  outcome which;
  const char* label;
  const char* colour;
};
inline constexpr outcome_row kOutcomes[] = {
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
inline constexpr status_row kStatuses[] = {
  {"exit0",        "exit 0",                          "#0072B2", nullptr},
  {"exit_nonzero", "exit not 0",                      "#0072B2", "mmi-tl-hatch"},
  {"signal",       "signal, or failed on purpose",    "#000000", "mmi-tl-cross"},
  {"no_end",       "no end recorded",                 "#999999", "mmi-tl-hatch"},
};
// clang-format on

inline const outcome_row& outcome_of(outcome which) {
  for (const outcome_row& row : kOutcomes) {
    if (which == row.which) return row;
  }
  return kOutcomes[1];
}

inline const status_row& status_of(const command& c) {
  const char* which = !c.end_ms                         ? "no_end"
                      : c.failed_on_purpose || c.signal ? "signal"
                      : c.exit_code == 0                ? "exit0"
                                                        : "exit_nonzero";
  for (const status_row& row : kStatuses) {
    if (std::string(which) == row.status) return row;
  }
  return kStatuses[0];
}

// Where a strip of lanes sits: the requests' heads on top, their replies
// under them, then the lanes.
struct frame {
  double head_top;
  [[nodiscard]] double reply_top() const { return head_top + kHeadHeight + 2; }
  [[nodiscard]] double lanes_top() const { return reply_top() + kReplyHeight + 4; }
};
constexpr frame kWholeRun = {kHeadTop};

}  // namespace mmi::picture
