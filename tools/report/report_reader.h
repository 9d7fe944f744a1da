// Reads mmi-host's report (JSON Lines, docs/run-records.md) back into the
// run model, for a run made elsewhere, such as on a phone. Commands, their
// ends and threads merge by id whatever record carried them.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "tools/run/run_model.h"

namespace mmi {

// The whole report is held in memory as the run: a larger one is refused.
constexpr std::uint64_t kLargestReport = std::uint64_t{1} << 30;

// Every line of a report, through the records' reader (records/reader.h),
// whose rules it keeps: the line bound, the record kinds, the formats read.
// A last line without its line feed that does not parse is what a run
// killed while writing leaves: it is dropped. Refused, with the line: any
// other line that is no record, a header of a newer format, a report past
// the bound above, and times no run can give (outside 0 to 1e12 ms, an end
// before its start).
bool read_report(std::istream& in, run* into, std::string* error);

}  // namespace mmi
