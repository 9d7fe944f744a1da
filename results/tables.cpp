/*
 * Turns summarised yield, failure, measurement, throughput and phone-history rows into aligned
 * plain text and into JSON. For the first four kinds a columns function gives the headings and
 * their alignment, a cells function gives the strings under them, and a text function hands both
 * to aligned(). Cells are matched to headings by position alone, so a column added, moved or
 * removed in one function needs the same change in the other. The phone history builds its
 * headings and cells in one place. The JSON functions bypass the cells and read the rows directly,
 * so their numbers stay unrounded by the text helpers.
 */
#include "results/tables.h"

#include "results/number_text.h"

namespace mmi_results {
namespace {

using json = nlohmann::json;

// Characters, not bytes: a request text may hold any UTF-8.
std::size_t width_of(const std::string& s) {
  std::size_t n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx and is not counted, so a two-byte "é" adds 1.
  // Counting bytes would give such a cell too little padding and shift the columns after it.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

template <typename T>
json or_null(const std::optional<T>& v) {
  // Both arms are made json because a conditional expression needs one common type. An empty
  // optional becomes null, so the key stays in the object.
  return v ? json(*v) : json(nullptr);
}

// The separator goes in only once there is text before it: "a" and "b" give "a; b". An empty list
// gives a dash instead of a blank cell.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "; ") + item;
  return out.empty() ? "-" : out;
}

// A group may hold only retests of phones first tested elsewhere: no
// phones, so no yield rather than 0%.
std::string yield_cell(const yield_row& r, double fraction) {
  // Callers compute the fraction before this call, also for a group of zero phones; the test here
  // keeps that number out of the table.
  return r.phones ? percent_text(fraction) : "-";
}
// The same rule as yield_cell(), with null in place of the dash, so that a program can tell "no
// yield" from a yield of 0.
json yield_json_value(const yield_row& r, double fraction) {
  return r.phones ? json(fraction) : json(nullptr);
}

std::string few_samples_text() {
  return "under " + std::to_string(kFewSamples) + " values: Cp, Cpk rough";
}

// Seconds, as a person reads a test time.
std::string seconds_text(const std::optional<double>& ms) {
  // 2500 ms is handed on as 2.5; a time that is not known gives a dash.
  return ms ? number_text(*ms / 1000) : "-";
}

json yield_row_json(const yield_row& r) {
  // nlohmann::json makes an object of a braced list when each element is a pair that starts with a
  // string. An element of another shape would turn the whole result into an array.
  return {{"key", r.key},
          {"phones", r.phones},
          {"runs", r.runs},
          {"first_pass", r.first_pass},
          {"first_pass_yield", yield_json_value(r, r.first_pass_yield())},
          {"final_pass", r.final_pass},
          {"final_yield", yield_json_value(r, r.final_yield())},
          {"passed_on_retest", r.passed_on_retest}};
}

}  // namespace

// Works in two passes: the first finds the widest cell of each column, heading included, and the
// second pads every line to those widths with two blanks between columns. `right` needs a flag for
// each column, and a row may not have more cells than the header. The result ends in a line feed.
std::string aligned(const std::vector<std::string>& header, const std::vector<bool>& right,
                    const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = width_of(header[c]);
  for (const auto& r : rows)
    for (std::size_t c = 0; c < r.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], width_of(r[c]));
  // Trailing blanks are cut from the finished line, so a blank right-aligned last cell leaves none
  // either. A line of nothing but blanks becomes empty: the search finds no character, and its
  // npos plus 1 wraps to 0.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // The widths already cover this cell, so the unsigned subtraction cannot wrap. In a column
      // of width 6, "12" gets four blanks.
      std::string pad(widths[c] - width_of(cells[c]), ' ');
      bool last = c + 1 == cells.size();
      if (right[c]) {
        out += pad + cells[c];
      } else {
        out += cells[c] + (last ? "" : pad);
      }
      if (!last) out += "  ";
    }
    // An empty last cell (a drill-down row, no note) leaves no blanks behind.
    out.erase(out.find_last_not_of(' ') + 1);
    return out + "\n";
  };
  std::string out = line(header);
  for (const auto& r : rows) out += line(r);
  return out;
}

// clang-format off
table_columns yield_columns(yield_grouping by) {
  return {{grouping_name(by), "phones", "runs", "first pass", "first-pass yield", "final pass", "final yield", "passed on retest"},
          {false,             true,     true,   true,         true,               true,         true,          true}};
}
table_columns failure_columns() {
  return {{"first failing step / out of limits", "phones", "share", "cumulative"},
          {false,                                true,     true,    true}};
}
table_columns measurement_columns(bool per_request) {
  table_columns columns{{"measurement", "unit", "count", "mean", "sd", "min", "max", "limits", "Cp", "Cpk", "out of limits", "no value", "note"},
                        {false,         false,  true,    true,   true, true,  true,  false,    true, true,  true,            true,       false}};
  // The request goes in second, after the measurement's name, in the headings and the flags alike.
  // measurement_cells() inserts its cell at the same place.
  if (per_request) {
    columns.header.insert(columns.header.begin() + 1, "request");
    columns.right.insert(columns.right.begin() + 1, false);
  }
  return columns;
}
table_columns throughput_columns() {
  return {{"station", "day", "runs", "timed runs", "test time (s)", "mean test time (s)", "units per hour"},
          {false,     false, true,   true,         true,            true,                 true}};
}
// clang-format on

std::vector<std::string> yield_cells(const yield_row& r) {
  return {r.key,
          std::to_string(r.phones),
          std::to_string(r.runs),
          std::to_string(r.first_pass),
          yield_cell(r, r.first_pass_yield()),
          std::to_string(r.final_pass),
          yield_cell(r, r.final_yield()),
          std::to_string(r.passed_on_retest)};
}

// One step becomes several rows: the step itself, then one per measurement, indented by two
// blanks. Those leave share and cumulative empty, since only the step has them, but still fill
// four cells to match failure_columns().
std::vector<std::vector<std::string>> failure_cells(const failure_row& r) {
  std::vector<std::vector<std::string>> rows{
      {r.step, std::to_string(r.phones), percent_text(r.share), percent_text(r.cumulative)}};
  for (const failure_measurement& m : r.measurements)
    rows.push_back({"  " + m.name, std::to_string(m.phones), "", ""});
  return rows;
}

// Says what the shares are shares of. With 3 failed phones of 40 it begins "3 of 40 phones
// failed".
std::string failures_scope_text(const failure_table& t) {
  return std::to_string(t.failed_phones) + " of " + std::to_string(t.phones) +
         " phones failed (their last run); each counted once, at its first failing step; shares "
         "are of the failed phones";
}

std::vector<std::string> throughput_cells(const throughput_row& r) {
  return {r.station,
          r.day,
          std::to_string(r.runs),
          std::to_string(r.timed_runs),
          r.timed_runs ? number_text(r.test_ms / 1000) : "-",
          seconds_text(r.mean_ms()),
          number_text(r.units_per_hour())};
}

// Mean, min and max are plain numbers that mean nothing without a value, so a count of 0 shows
// dashes for them. The note about few samples appears only beside a Cp or Cpk, as it warns about
// those two alone.
std::vector<std::string> measurement_cells(const measurement_row& r) {
  bool any = r.count > 0;
  std::vector<std::string> cells{r.name,
                                 r.unit.value_or("-"),
                                 std::to_string(r.count),
                                 any ? number_text(r.mean) : "-",
                                 number_text(r.sd),
                                 any ? number_text(r.min) : "-",
                                 any ? number_text(r.max) : "-",
                                 limits_text(r.low, r.high),
                                 cpk_text(r.cp),
                                 cpk_text(r.cpk),
                                 std::to_string(r.out_of_limits),
                                 std::to_string(r.missing),
                                 r.few_samples() && (r.cp || r.cpk) ? few_samples_text() : ""};
  // Must agree with the heading that measurement_columns(true) adds; otherwise every cell after
  // the name stands under the wrong heading.
  if (r.request) cells.insert(cells.begin() + 1, *r.request);
  return cells;
}

std::string yield_text(const yield_table& t) {
  table_columns columns = yield_columns(t.by);
  std::vector<std::vector<std::string>> rows;
  for (const yield_row& r : t.groups) rows.push_back(yield_cells(r));
  // The total goes last, as one more row of the same shape, so its numbers line up with those of
  // the groups.
  rows.push_back(yield_cells(t.all));
  return aligned(columns.header, columns.right, rows);
}

std::string failures_text(const failure_table& t) {
  // Without failing steps the scope sentence is left out as well.
  if (t.steps.empty()) return "no failures\n";
  table_columns columns = failure_columns();
  std::vector<std::vector<std::string>> cells;
  for (const failure_row& r : t.steps)
    for (auto& row : failure_cells(r)) cells.push_back(std::move(row));
  return aligned(columns.header, columns.right, cells) + failures_scope_text(t) + "\n";
}

std::string measurements_text(const std::vector<measurement_row>& rows) {
  if (rows.empty()) return "no measurements\n";
  // The first row decides for the whole table whether there is a request column, so the rows must
  // either all carry a request or all lack one.
  table_columns columns = measurement_columns(rows.front().request.has_value());
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const measurement_row& r : rows) cells.push_back(measurement_cells(r));
  return aligned(columns.header, columns.right, cells);
}

std::string throughput_text(const std::vector<throughput_row>& rows) {
  if (rows.empty()) return "no runs\n";
  table_columns columns = throughput_columns();
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const throughput_row& r : rows) cells.push_back(throughput_cells(r));
  return aligned(columns.header, columns.right, cells);
}

std::string phone_text(const std::string& serial, const std::vector<phone_run>& runs) {
  if (runs.empty()) return "no runs of phone " + serial + "\n";
  std::vector<std::vector<std::string>> cells;
  for (const phone_run& r : runs) {
    // A copy, because the failed measurements are appended to it. The prefix tells them from
    // requests: request "A" and measurement "B" read "A; measurement B".
    std::vector<std::string> failed = r.failed_requests;
    for (const std::string& m : r.failed_measurements) failed.push_back("measurement " + m);
    cells.push_back({r.start_utc, r.station.value_or("-"), r.script.value_or("-"), r.outcome,
                     r.ended.value_or("-"), r.passed ? std::to_string(*r.passed) : "-",
                     r.failed ? std::to_string(*r.failed) : "-", joined(failed)});
  }
  return aligned(
      {"start (UTC)", "station", "script", "outcome", "ended", "passed", "failed", "what failed"},
      {false, false, false, false, false, true, true, false}, cells);
}

json yield_json(const yield_table& t) {
  // Starts as an array so that no groups gives [] and not null. The total is kept apart under
  // "all", where the text table adds it as a last row.
  json groups = json::array();
  for (const yield_row& r : t.groups) groups.push_back(yield_row_json(r));
  return {{"by", grouping_name(t.by)}, {"groups", groups}, {"all", yield_row_json(t.all)}};
}

json failures_json(const failure_table& t) {
  json steps = json::array();
  for (const failure_row& r : t.steps) {
    // Measurements stay nested in their step here, where the text table flattens them into
    // indented rows. A step without any gets an empty array.
    json measured = json::array();
    for (const failure_measurement& m : r.measurements)
      measured.push_back({{"name", m.name}, {"phones", m.phones}});
    steps.push_back({{"step", r.step},
                     {"phones", r.phones},
                     {"share", r.share},
                     {"cumulative", r.cumulative},
                     {"measurements", measured}});
  }
  return {{"phones", t.phones}, {"failed_phones", t.failed_phones}, {"steps", steps}};
}

// Times stay in milliseconds here, while the text table shows seconds.
json throughput_json(const std::vector<throughput_row>& rows) {
  json out = json::array();
  for (const throughput_row& r : rows)
    out.push_back({{"station", r.station},
                   {"day", r.day},
                   {"runs", r.runs},
                   {"timed_runs", r.timed_runs},
                   {"test_ms", r.test_ms},
                   {"mean_ms", or_null(r.mean_ms())},
                   {"units_per_hour", or_null(r.units_per_hour())}});
  return out;
}

json measurements_json(const std::vector<measurement_row>& rows) {
  json out = json::array();
  for (const measurement_row& r : rows) {
    // The same test as in measurement_cells(): with a count of 0, mean, min and max are null
    // instead of numbers that look measured.
    bool any = r.count > 0;
    out.push_back({{"name", r.name},
                   {"unit", or_null(r.unit)},
                   {"low", or_null(r.low)},
                   {"high", or_null(r.high)},
                   {"count", r.count},
                   {"missing", r.missing},
                   {"mean", any ? json(r.mean) : json(nullptr)},
                   {"sd", or_null(r.sd)},
                   {"min", any ? json(r.min) : json(nullptr)},
                   {"max", any ? json(r.max) : json(nullptr)},
                   {"cp", or_null(r.cp)},
                   {"cpk", or_null(r.cpk)},
                   {"few_samples", r.few_samples()},
                   {"out_of_limits", r.out_of_limits}});
    // Unlike the optional values above, which become null, this key is present only when the row
    // has a request.
    if (r.request) out.back()["request"] = *r.request;
  }
  return out;
}

// Failed requests and failed measurements stay two separate lists, so the measurement names carry
// no prefix. The host, the not-run count and the total time are given here but not in
// phone_text().
json phone_json(const std::string& serial, const std::vector<phone_run>& runs) {
  json out = json::array();
  for (const phone_run& r : runs)
    out.push_back({{"start_utc", r.start_utc},
                   {"station", or_null(r.station)},
                   {"script", or_null(r.script)},
                   {"host", or_null(r.host)},
                   {"outcome", r.outcome},
                   {"ended", or_null(r.ended)},
                   {"passed", or_null(r.passed)},
                   {"failed", or_null(r.failed)},
                   {"not_run", or_null(r.not_run)},
                   {"total_ms", or_null(r.total_ms)},
                   {"failed_requests", r.failed_requests},
                   {"failed_measurements", r.failed_measurements}});
  return {{"phone", serial}, {"runs", out}};
}

}  // namespace mmi_results
