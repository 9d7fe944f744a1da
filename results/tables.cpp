#include "results/tables.h"

#include "results/number_text.h"

namespace mmi_results {
namespace {

using json = nlohmann::json;

// Characters, not bytes: a request text may hold any UTF-8.
std::size_t width_of(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

template <typename T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "; ") + item;
  return out.empty() ? "-" : out;
}

json yield_row_json(const yield_row& r) {
  return {{"key", r.key},
          {"phones", r.phones},
          {"runs", r.runs},
          {"first_pass", r.first_pass},
          {"first_pass_yield", r.first_pass_yield()},
          {"final_pass", r.final_pass},
          {"final_yield", r.final_yield()},
          {"passed_on_retest", r.passed_on_retest}};
}

}  // namespace

std::string aligned(const std::vector<std::string>& header, const std::vector<bool>& right,
                    const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = width_of(header[c]);
  for (const auto& r : rows)
    for (std::size_t c = 0; c < r.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], width_of(r[c]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      std::string pad(widths[c] - width_of(cells[c]), ' ');
      bool last = c + 1 == cells.size();
      if (right[c]) {
        out += pad + cells[c];
      } else {
        out += cells[c] + (last ? "" : pad);
      }
      if (!last) out += "  ";
    }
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
  return {{"kind", "name", "count", "share", "cumulative"},
          {false,  false,  true,    true,    true}};
}
table_columns measurement_columns(bool per_request) {
  table_columns columns{{"measurement", "unit", "count", "mean", "sd", "min", "max", "limits", "Cpk", "out of limits", "no value"},
                        {false,         false,  true,    true,   true, true,  true,  false,    true,  true,            true}};
  if (per_request) {
    columns.header.insert(columns.header.begin() + 1, "request");
    columns.right.insert(columns.right.begin() + 1, false);
  }
  return columns;
}
// clang-format on

std::vector<std::string> yield_cells(const yield_row& r) {
  return {r.key,
          std::to_string(r.phones),
          std::to_string(r.runs),
          std::to_string(r.first_pass),
          percent_text(r.first_pass_yield()),
          std::to_string(r.final_pass),
          percent_text(r.final_yield()),
          std::to_string(r.passed_on_retest)};
}

std::vector<std::string> failure_cells(const failure_row& r) {
  return {r.kind, r.name, std::to_string(r.count), percent_text(r.share),
          percent_text(r.cumulative)};
}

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
                                 cpk_text(r.cpk),
                                 std::to_string(r.out_of_limits),
                                 std::to_string(r.missing)};
  if (r.request) cells.insert(cells.begin() + 1, *r.request);
  return cells;
}

std::string yield_text(const yield_table& t) {
  table_columns columns = yield_columns(t.by);
  std::vector<std::vector<std::string>> rows;
  for (const yield_row& r : t.groups) rows.push_back(yield_cells(r));
  rows.push_back(yield_cells(t.all));
  return aligned(columns.header, columns.right, rows);
}

std::string failures_text(const std::vector<failure_row>& rows) {
  if (rows.empty()) return "no failures\n";
  table_columns columns = failure_columns();
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const failure_row& r : rows) cells.push_back(failure_cells(r));
  return aligned(columns.header, columns.right, cells);
}

std::string measurements_text(const std::vector<measurement_row>& rows) {
  if (rows.empty()) return "no measurements\n";
  table_columns columns = measurement_columns(rows.front().request.has_value());
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const measurement_row& r : rows) cells.push_back(measurement_cells(r));
  return aligned(columns.header, columns.right, cells);
}

std::string phone_text(const std::string& serial, const std::vector<phone_run>& runs) {
  if (runs.empty()) return "no runs of phone " + serial + "\n";
  std::vector<std::vector<std::string>> cells;
  for (const phone_run& r : runs) {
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
  json groups = json::array();
  for (const yield_row& r : t.groups) groups.push_back(yield_row_json(r));
  return {{"by", grouping_name(t.by)}, {"groups", groups}, {"all", yield_row_json(t.all)}};
}

json failures_json(const std::vector<failure_row>& rows) {
  json out = json::array();
  for (const failure_row& r : rows)
    out.push_back({{"kind", r.kind},
                   {"name", r.name},
                   {"count", r.count},
                   {"share", r.share},
                   {"cumulative", r.cumulative}});
  return out;
}

json measurements_json(const std::vector<measurement_row>& rows) {
  json out = json::array();
  for (const measurement_row& r : rows) {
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
                   {"cpk", or_null(r.cpk)},
                   {"out_of_limits", r.out_of_limits}});
    if (r.request) out.back()["request"] = *r.request;
  }
  return out;
}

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
