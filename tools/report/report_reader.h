// Reads mmi-host's report (JSON Lines, docs/run-records.md) back into the
// run model, for a run made elsewhere, such as on a phone. Commands, their
// ends and threads merge by id whatever record carried them.
#pragma once

#include <istream>
#include <string>

#include "tools/run/run_model.h"

namespace mmi {

// Takes one record line into the run. False, with the reason, for a line
// that is not a JSON object of a known record kind; blank lines are fine.
bool add_record(run* into, const std::string& line, std::string* error);

// Every line of a report. A last line without its line feed that does not
// parse is what a run killed while writing leaves: it is dropped.
bool read_report(std::istream& in, run* into, std::string* error);

}  // namespace mmi
