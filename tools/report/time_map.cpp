#include "tools/report/time_map.h"

#include <algorithm>

#include "tools/report/timeline_view.h"

namespace mmi {
namespace {

// Stretches without events shorter than this stay to scale: the module's
// pauses are what a reader looks for. Longer ones (a wait for a driver, a
// tool that hangs) shrink to kBreakWidth.
constexpr double kMinCompressMs = 3000;
constexpr double kCompressFractionOfRun = 1.0 / 30;
constexpr double kBreakWidth = 36;
// A stretch inside a request that did not pass (the hang that timed out)
// stays wide enough for its band to say why.
constexpr double kFailedBreakWidth = 240;

struct interval {
  double from;
  double to;
};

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

}  // namespace mmi
