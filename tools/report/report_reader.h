// Reads mmi-host's report (JSON Lines, docs/run-records.md) back into the
// run model, for a run made elsewhere, such as on a phone. Commands, their
// ends and threads merge by id whatever record carried them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "tools/run/run_model.h"

namespace mmi {

// Takes one record line into the run. False, with the reason, for a line
// that is not a JSON object of a known record kind; blank lines are fine.
bool add_record(run* into, const std::string& line, std::string* error);

// Bounds of what is read: a line, and the whole report.
constexpr std::size_t kLongestReportLine = std::size_t{64} << 20;
constexpr std::uint64_t kLargestReport = std::uint64_t{1} << 30;

// Every line of a report. A last line without its line feed that does not
// parse is what a run killed while writing leaves: it is dropped. Refused,
// with the line: a line or a report past the bounds above, and times no run
// can give (outside 0 to 1e12 ms, an end before its start).
bool read_report(std::istream& in, run* into, std::string* error);

}  // namespace mmi
