// The answers as a person reads them (aligned text tables) and as a
// program reads them (JSON, with fractions and full-precision numbers).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results/queries.h"

namespace mmi_results {

std::string yield_text(const yield_table& t);
std::string failures_text(const failure_table& t);
std::string measurements_text(const std::vector<measurement_row>& rows);
std::string phone_text(const std::string& serial, const std::vector<phone_run>& runs);
std::string throughput_text(const std::vector<throughput_row>& rows);

nlohmann::json yield_json(const yield_table& t);
nlohmann::json failures_json(const failure_table& t);
nlohmann::json measurements_json(const std::vector<measurement_row>& rows);
nlohmann::json phone_json(const std::string& serial, const std::vector<phone_run>& runs);
nlohmann::json throughput_json(const std::vector<throughput_row>& rows);

// The cells of each table, shared by the text tables and the page so both
// show the same figures; `right` marks the columns of numbers.
struct table_columns {
  std::vector<std::string> header;
  std::vector<bool> right;
};
table_columns yield_columns(yield_grouping by);
std::vector<std::string> yield_cells(const yield_row& r);
// A step's row, then a row per measurement of its drill-down (named
// indented, its phones alone).
table_columns failure_columns();
std::vector<std::vector<std::string>> failure_cells(const failure_row& r);
std::string failures_scope_text(const failure_table& t);  // "2 of 5 phones failed ..."
// per_request: the request's text after the measurement's name, as rows
// grouped per request carry it.
table_columns measurement_columns(bool per_request);
std::vector<std::string> measurement_cells(const measurement_row& r);
table_columns throughput_columns();
std::vector<std::string> throughput_cells(const throughput_row& r);

// Columns padded to their widest cell; those marked right-aligned (the
// numbers) flush right.
std::string aligned(const std::vector<std::string>& header, const std::vector<bool>& right,
                    const std::vector<std::vector<std::string>>& rows);

}  // namespace mmi_results
