/*
 * Chooses which requests the table lists, measures the table and writes it. The choice comes first
 * and is passed on as table_rows: the rows per column, the bottom and the drawing are all worked
 * out from it, so a caller can reserve the height before anything is drawn. A run of up to 300
 * requests is listed in full; in a longer one passes are only counted, and the other requests
 * compete for 300 rows by kind.
 */
#include "tools/report/timeline_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/report/text_width.h"
#include "tools/report/timeline_style.h"
#include "tools/report/timeline_text.h"
#include "tools/report/timeline_view.h"

namespace mmi::picture {
namespace {

// The table lists every request of a run up to this many; of a longer run,
// as many of those that did not pass.
constexpr std::size_t kMostTableRows = 300;
constexpr double kTableColumnWidth = 470;

// One more row of a kind the table has room for.
bool takes_row(std::size_t* room) {
  if (*room == 0) return false;
  --*room;
  return true;
}

// One column when a reason is shown, otherwise 1250 / 470, cut down to 2. The division rounds up,
// so 5 rows in two columns give 3 per column. No rows give 0, which callers raise to 1 where they
// need a height.
std::size_t table_per_column(const table_rows& rows) {
  auto columns = rows.reasons ? 1 : static_cast<std::size_t>((kWidth - kLeft) / kTableColumnWidth);
  return (rows.listed.size() + columns - 1) / columns;
}

// Kinds with a count of zero are passed over, giving for example "not listed: 950 requests that
// passed, 12 that did not run".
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

}  // namespace

table_rows choose_table_rows(const run& r) {
  table_rows rows;
  bool all = r.requests.size() <= kMostTableRows;
  std::size_t errors = 0;
  std::size_t failed = 0;
  for (const request& q : r.requests) {
    errors += ended_in_error(q) ? 1 : 0;
    failed += q.start_ms && q.result == outcome::fail ? 1 : 0;
  }
  // Room is shared out by rank before the rows are picked: 250 errors, 100 fails and 40 not run
  // get 250, 50 and 0 rows. The loop below can then go through the run once and keep its order,
  // whatever the rank.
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
      // A single listed reason turns the whole table to one column, which changes its height;
      // requests left out have no say.
      rows.reasons = rows.reasons || !table_reason(r, q).empty();
    } else {
      ++(q.start_ms ? rows.failed_left_out : rows.not_run_left_out);
    }
  }
  return rows;
}

// The height is at least one row, as the title stands beside the first. Five rows in two columns
// take 3 * 15 + 10 = 55 pixels, or 70 with the line on what is not listed.
double table_bottom(const table_rows& rows, double top) {
  double bottom =
      top +
      static_cast<double>(std::max<std::size_t>(table_per_column(rows), 1)) * kTableRowHeight + 10;
  return rows.any_left_out() ? bottom + kTableRowHeight : bottom;
}

double write_table(svg_writer* svg, const run& r, const time_map& map, const table_rows& rows,
                   double top, bool converted) {
  svg->out() += "<g class=\"table\">\n";
  svg->text(10, top + 10, kLabelFont, "table-title", "requests");
  std::size_t per_column = table_per_column(rows);
  int index_width = 3;
  // Taken from the last listed request, which has the widest number as long as indices rise
  // through the run.
  if (!rows.listed.empty())
    index_width =
        std::max(3, static_cast<int>(std::to_string(r.requests[rows.listed.back()].index).size()));
  for (std::size_t n = 0; n < rows.listed.size(); ++n) {
    const request& listed = r.requests[rows.listed[n]];
    request copy = converted ? request{} : as_in_report(listed);
    // q refers to either the run's own request or the copy, so copy must live as long as q does.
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
    // Empty times are padded too, so a request without a start or an end keeps its columns in
    // line.
    std::snprintf(row, sizeof row, "%*d %-26s %-11s %8s %10s", index_width, q.index, text.c_str(),
                  shown.label, took.c_str(), when.c_str());
    std::string line = row;
    if (std::string why = table_reason(r, q); !why.empty()) {
      // The reason takes the rest of the row's width, cut with an ellipsis.
      double room = kWidth - kRight - (x + 14) - text_width(line + "  ", kLabelFont);
      line += "  " + fitted(why, room, kLabelFont);
    }
    svg->out() += "<g class=\"table-row\" data-index=\"" + std::to_string(q.index) +
                  "\" data-outcome=\"" + outcome_name(q.result) + "\">";
    svg->title(request_title(r, q));
    svg->rect(x, y + 1, 10, 10, std::string("fill=\"") + shown.colour + "\"");
    // Without xml:space the runs of spaces that line up the columns would collapse into one.
    svg->text(x + 14, y + 10, kLabelFont, "table-label", line, "xml:space=\"preserve\"");
    svg->out() += "</g>\n";
  }
  if (rows.any_left_out()) {
    double y = top + static_cast<double>(std::max<std::size_t>(per_column, 1)) * kTableRowHeight;
    svg->text(kLeft, y + 10, kLabelFont, "table-left-out", left_out_text(rows), "fill=\"#444444\"");
  }
  svg->out() += "</g>\n";
  return table_bottom(rows, top);
}

}  // namespace mmi::picture
