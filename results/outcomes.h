// The words of a run's outcome as the database keeps them. A request's,
// a measurement's and a run's ending are the records' words
// (records/outcomes.h), kept as the report writes them.
#pragma once

#include "records/outcomes.h"

namespace mmi_results {

// A run's outcome: its end record's exit status decides; a run without an
// end record (killed, or still going) is incomplete and never counts as
// passed.
constexpr const char* kRunPass = mmi::records::kOutcomePass;
constexpr const char* kRunFail = mmi::records::kOutcomeFail;
constexpr char kRunIncomplete[] = "incomplete";

}  // namespace mmi_results
