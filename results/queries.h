// The questions a line engineer asks of many runs, answered from the
// database. Each answer is plain data; tables.cpp prints it as a text
// table or JSON and page.cpp draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/database.h"

namespace mmi_results {

// Which runs a question looks at; an empty field does not filter.
struct run_filter {
  std::string since;  // start_utc at or after (as clock.h's time_bound gives it)
  std::string until;  // start_utc before
  std::string station;
  std::string script;  // the script's path, its file name or its SHA-256
};

// ---- yield: per phone, its first run decides first-pass, its last run
// final, of the runs the filter lets through; a phone counts in the group
// of its first run (the station, script or day where it was first
// tested), while each run counts in the group of its own station, script
// or day. A run without a phone serial counts as a phone of its own.
enum class yield_grouping { station, script, day, phone };

struct yield_row {
  std::string
      key;  // the station, script name, day (YYYY-MM-DD) or phone; "-" when the runs have none
  long phones = 0;            // phones first tested in the group
  long runs = 0;              // the runs of this group (a retest elsewhere counts there)
  long first_pass = 0;        // phones whose first run passed
  long final_pass = 0;        // phones whose last run passed
  long passed_on_retest = 0;  // phones whose first run failed and last run passed
  [[nodiscard]] double first_pass_yield() const {
    return phones ? static_cast<double>(first_pass) / static_cast<double>(phones) : 0;
  }
  [[nodiscard]] double final_yield() const {
    return phones ? static_cast<double>(final_pass) / static_cast<double>(phones) : 0;
  }
};

struct yield_table {
  yield_grouping by = yield_grouping::station;
  std::vector<yield_row> groups;  // in key order
  yield_row all;                  // every run the filter lets through, key "all"
};

yield_table yield(database& db, const run_filter& filter, yield_grouping by);

// ---- failures: a Pareto of failed phones by their first failing step. A
// phone failed when its last run (of those the filter lets through) did
// not pass; its step is that run's first request (by round, then script
// order) whose last attempt did not pass, its drill-down the measurements
// of that attempt that were out of limits. One bad radio is one phone, not
// a request and each of its measurements.
inline constexpr char kNoFailedStep[] =
    "(no request failed)";  // killed, or failed between requests

struct failure_measurement {
  std::string name;
  long phones = 0;
};

struct failure_row {
  std::string step;  // the request's text, or kNoFailedStep
  long phones = 0;
  double share = 0;                               // of the failed phones
  double cumulative = 0;                          // share of this row and those above it
  std::vector<failure_measurement> measurements;  // most phones first
};

struct failure_table {
  long phones = 0;         // every phone the filter lets through
  long failed_phones = 0;  // of them, those whose last run did not pass
  std::vector<failure_row> steps;
};

failure_table failures(database& db, const run_filter& filter);

// ---- measurements: per name, unit and limits (a change of limits starts a
// new row), every recorded value of every attempt.
inline constexpr long kFewSamples = 30;

struct measurement_row {
  std::string name;
  std::optional<std::string> request;  // the request's text, when grouped per request
  std::optional<std::string> unit;
  std::optional<double> low, high;
  long count = 0;    // values recorded (a measurement whose value was not found has none)
  long missing = 0;  // measurements without a value
  double mean = 0, min = 0, max = 0;
  std::optional<double> sd;   // sample standard deviation; none below two values
  std::optional<double> cp;   // spread of the limits over 6 sd; none without both limits or spread
  std::optional<double> cpk;  // none without a limit or spread
  // Under kFewSamples values Cp and Cpk say little about the process.
  [[nodiscard]] bool few_samples() const { return count < kFewSamples; }
  long out_of_limits = 0;
  std::vector<double> values;  // for the page's histograms
};

// per_request: a row per measurement and request (rx_good of "rx 36 report"
// apart from rx_good of "rx 1 report"), so one channel's drift shows.
std::vector<measurement_row> measurements(database& db, const run_filter& filter,
                                          bool per_request = false);

// ---- phone SERIAL: every run of one phone, oldest first.
struct phone_run {
  std::string start_utc;
  std::optional<std::string> station, script, host;
  std::string outcome;  // pass, fail, incomplete
  std::optional<std::string> ended;
  std::optional<long> passed, failed, not_run;
  std::optional<double> total_ms;
  std::vector<std::string> failed_requests;      // texts, in script order
  std::vector<std::string> failed_measurements;  // names
};

std::vector<phone_run> phone_history(database& db, const std::string& serial,
                                     const run_filter& filter);

// ---- throughput: per station and day, the runs' test time (the end
// record's total; an incomplete run has none) and the units per hour it
// allows: 3600 s over the mean test time of a run, for one phone at a time.
struct throughput_row {
  std::string station;  // "-" when the runs have none
  std::string day;      // YYYY-MM-DD (UTC)
  long runs = 0;
  long timed_runs = 0;  // those with a test time
  double test_ms = 0;   // their sum
  [[nodiscard]] std::optional<double> mean_ms() const {
    if (timed_runs == 0) return std::nullopt;
    return test_ms / static_cast<double>(timed_runs);
  }
  [[nodiscard]] std::optional<double> units_per_hour() const {
    if (timed_runs == 0 || test_ms <= 0) return std::nullopt;
    return 3600000.0 * static_cast<double>(timed_runs) / test_ms;
  }
};

// In station, then day order.
std::vector<throughput_row> throughput(database& db, const run_filter& filter);

// The names of yield groupings, for the command line and the output.
const char* grouping_name(yield_grouping by);
bool grouping_named(const std::string& name, yield_grouping* by);

}  // namespace mmi_results
