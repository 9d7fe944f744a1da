// The words of outcomes, as the report writes them and the database keeps
// them.
#pragma once

namespace mmi_results {

// A run's outcome: its end record's exit status decides; a run without an
// end record (killed, or still going) is incomplete and never counts as
// passed.
constexpr char kRunPass[] = "pass";
constexpr char kRunFail[] = "fail";
constexpr char kRunIncomplete[] = "incomplete";

// Request outcomes that are no failure of the request; every other one
// (fail, timeout, interrupted, module_exit, undelivered, and any a later
// writer adds) is.
constexpr char kRequestPass[] = "pass";
constexpr char kRequestNotRun[] = "not_run";
constexpr char kRequestSkipped[] = "skipped";

// An end record's "ended" for a run that went through its whole script.
constexpr char kEndedCompleted[] = "completed";

// A measurement's outcome other than this one is a failure.
constexpr char kMeasurementPass[] = "pass";

}  // namespace mmi_results
