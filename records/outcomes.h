// The words of outcomes in the report's records: a request's "outcome", a
// measurement's "outcome", the end record's "ended". The run model's name
// tables (tools/run/run_model.cpp) and mmi-results take them from here.
#pragma once

namespace mmi::records {

// A request's outcome. Only pass, not_run and skipped are no failure of
// the request; a reader takes any other word, one a later writer adds
// included, as one.
constexpr char kOutcomePass[] = "pass";
constexpr char kOutcomeFail[] = "fail";
constexpr char kOutcomeTimeout[] = "timeout";
constexpr char kOutcomeInterrupted[] = "interrupted";
constexpr char kOutcomeModuleExit[] = "module_exit";
constexpr char kOutcomeUndelivered[] = "undelivered";
constexpr char kOutcomeNotRun[] = "not_run";
constexpr char kOutcomeSkipped[] = "skipped";

// A measurement's outcome.
constexpr char kMeasurementPass[] = "pass";
constexpr char kMeasurementFail[] = "fail";

// How a run ended.
constexpr char kEndedCompleted[] = "completed";  // it went through its whole script
constexpr char kEndedFailedFast[] = "failed_fast";
constexpr char kEndedTimedOut[] = "timed_out";
constexpr char kEndedModuleExit[] = "module_exit";
constexpr char kEndedInterrupted[] = "interrupted";
constexpr char kEndedUndelivered[] = "undelivered";
constexpr char kEndedBadInput[] = "bad_input";

}  // namespace mmi::records
