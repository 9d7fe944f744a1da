/*
 * Answers questions about many stored runs with a few fixed SELECTs and does the grouping and
 * ranking in memory. A run_filter becomes a chain of AND conditions on the alias r, appended to a
 * query that already has its WHERE, with the values bound in the order of the question marks.
 * Where first and last count, the runs are read in start order, so the first and last row met for
 * a phone are its first and last run; yield() and failures() both rest on that. Ordered maps
 * collect the groups and so give key order, and stable sorts then rank by count or script
 * position.
 */
#include "results/queries.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

#include "results/outcomes.h"
#include "results/statistics.h"

namespace mmi_results {
namespace {

// The filter as conditions on runs r, each with its values apart.
struct conditions {
  // Every condition starts with " AND ", so this can only follow an existing WHERE; it is empty
  // when nothing is filtered.
  std::string sql;
  // One value for each question mark in sql, in the same order.
  std::vector<value> params;
};

// The values go into the parameter list and not into the SQL text, so a quote in a station name is
// plain data. A query that takes these conditions must call the runs table r.
conditions run_conditions(const run_filter& f) {
  conditions c;
  if (!f.since.empty()) {
    c.sql += " AND r.start_utc >= ?";
    c.params.emplace_back(f.since);
  }
  // The start is inclusive and the end exclusive: of two filters where one's until is the other's
  // since, a run on that very moment is counted by the second alone.
  if (!f.until.empty()) {
    c.sql += " AND r.start_utc < ?";
    c.params.emplace_back(f.until);
  }
  if (!f.station.empty()) {
    c.sql += " AND r.station = ?";
    c.params.emplace_back(f.station);
  }
  // One text is tried against three columns, so it is bound three times. The parentheses keep the
  // ORs from breaking up the ANDs around them.
  if (!f.script.empty()) {
    c.sql += " AND (r.script = ? OR r.script_name = ? OR r.script_sha256 = ?)";
    for (int i = 0; i < 3; ++i) c.params.emplace_back(f.script);
  }
  return c;
}

// The order of the two lists must follow the question marks of the query: a run id or serial that
// stands first in the SQL has to come first here.
std::vector<value> joined(std::vector<value> first, const std::vector<value>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The request outcomes that are no failure; every other one is.
std::vector<value> not_failures() {
  // Three values for the three marks in NOT IN (?, ?, ?); another outcome here needs another mark
  // in both queries that use it.
  return {std::string(mmi::records::kOutcomePass), std::string(mmi::records::kOutcomeNotRun),
          std::string(mmi::records::kOutcomeSkipped)};
}

// WHERE 1 = 1 lets any number of conditions follow, none included. The columns are read by
// position, so yield() and failures() depend on their order here.
constexpr char kYieldRuns[] =
    "SELECT r.id, r.phone, r.station, r.script_name, r.start_utc, r.outcome FROM runs r WHERE 1 = "
    "1";
// The id settles runs with an equal start time, so which run is first and which last does not vary
// between calls.
constexpr char kRunOrder[] = " ORDER BY r.start_utc, r.id";

constexpr char kFirstFailedRequest[] =
    "SELECT q.id, q.text FROM requests q WHERE q.run_id = ? AND q.outcome NOT IN (?, ?, ?)"
    " ORDER BY q.round, q.request_index LIMIT 1";
// Only the last attempt counts: for a request tried three times, what was out of limits in
// attempts 1 and 2 is left out.
constexpr char kRequestFailedMeasurements[] =
    "SELECT m.name FROM measurements m JOIN attempts a ON a.id = m.attempt_id JOIN requests q ON "
    "q.id = a.request_id WHERE q.id = ? AND a.attempt = q.attempts AND m.outcome <> ? ORDER BY "
    "m.seq";

constexpr char kThroughputRuns[] =
    "SELECT r.station, r.start_utc, r.total_ms, r.ended FROM runs r WHERE 1 = 1";

// No condition on the attempt, unlike the failure queries: a request tried three times gives the
// values of all three.
constexpr char kMeasurementValues[] =
    "SELECT m.name, m.unit, m.low, m.high, m.value, q.text, q.request_index FROM measurements m "
    "JOIN attempts a ON a.id = m.attempt_id"
    " JOIN requests q ON q.id = a.request_id JOIN runs r ON r.id = q.run_id WHERE 1 = 1";
constexpr char kMeasurementOrder[] = " ORDER BY m.name, m.id";

// The serial's mark comes before the filter's conditions, so its value must be bound first.
constexpr char kPhoneRuns[] =
    "SELECT r.id, r.start_utc, r.station, r.script_name, r.host, r.outcome, r.ended, r.passed, "
    "r.failed, r.not_run,"
    " r.total_ms FROM runs r WHERE r.phone = ?";
constexpr char kRunFailedRequests[] =
    "SELECT q.text FROM requests q WHERE q.run_id = ? AND q.outcome NOT IN (?, ?, ?)"
    " ORDER BY q.round, q.request_index";
// Looks at all requests of the run, so a name can come back more than once; phone_history() keeps
// the repeats.
constexpr char kRunFailedMeasurements[] =
    "SELECT m.name FROM measurements m JOIN attempts a ON a.id = m.attempt_id JOIN requests q ON "
    "q.id = a.request_id"
    " WHERE q.run_id = ? AND a.attempt = q.attempts AND m.outcome <> ? ORDER BY q.round, "
    "q.request_index, m.seq";

// A NULL column stays apart from an empty text here, and from a zero in the two functions below.
std::optional<std::string> text_or_none(const row& r, std::size_t c) {
  if (r.is_null(c)) return std::nullopt;
  return r.text(c);
}

std::optional<double> real_or_none(const row& r, std::size_t c) {
  if (r.is_null(c)) return std::nullopt;
  return r.real(c);
}

std::optional<long> integer_or_none(const row& r, std::size_t c) {
  if (r.is_null(c)) return std::nullopt;
  return static_cast<long>(r.integer(c));
}

// A phone's runs that the filter lets through, in start order.
struct phone_runs {
  std::string group;  // the key of its first run
  long runs = 0;
  bool first_passed = false;
  bool last_passed = false;
};

// The phone's part of a row; the runs are counted where they ran.
void add_to(yield_row* row, const phone_runs& p) {
  // The flags add as 0 or 1. A phone that failed first and passed last adds to final_pass and
  // passed_on_retest; one that passed first and failed last adds to first_pass alone, so the final
  // yield can be below the first-pass yield.
  ++row->phones;
  row->first_pass += p.first_passed;
  row->final_pass += p.last_passed;
  row->passed_on_retest += !p.first_passed && p.last_passed;
}

}  // namespace

// clang-format off
struct grouping_row { yield_grouping by; const char* name; };
static const grouping_row kGroupings[] = {
  {yield_grouping::station, "station"},
  {yield_grouping::script,  "script"},
  {yield_grouping::day,     "day"},
  {yield_grouping::phone,   "phone"},
};
// clang-format on

const char* grouping_name(yield_grouping by) {
  for (const auto& g : kGroupings)
    if (g.by == by) return g.name;
  // Reached only by a value without a row in kGroupings, such as a new enumerator not yet entered
  // there.
  return "?";
}

// On false, *by keeps the value it had. The name must match exactly, case included.
bool grouping_named(const std::string& name, yield_grouping* by) {
  // A table walked by a plain loop, as the others; the row found is kept.
  for (const auto& g : kGroupings) {  // NOLINT(readability-use-anyofallof)
    if (name == g.name) {
      *by = g.by;
      return true;
    }
  }
  return false;
}

// Works in two passes: the runs are counted in their own groups while each phone's first and last
// result is noted, then each phone is added once to the group of its first run.
yield_table yield(database& db, const run_filter& filter, yield_grouping by) {
  conditions c = run_conditions(filter);
  auto rows = db.run(std::string(kYieldRuns) + c.sql + kRunOrder, c.params);
  std::map<std::string, phone_runs> phones;
  std::map<std::string, yield_row> groups;
  for (const row& r : rows) {
    // The run id makes the key unique, so two runs without a serial never merge into one phone:
    // run 7 becomes "(no serial) run 7".
    std::string phone = r.is_null(1) ? "(no serial) run " + r.text(0) : r.text(1);
    bool passed = r.text(5) == kRunPass;
    std::string key;
    switch (by) {
      case yield_grouping::station: key = r.is_null(2) ? "-" : r.text(2); break;
      case yield_grouping::script: key = r.is_null(3) ? "-" : r.text(3); break;
      // The date is the first ten characters of the UTC start time: 2024-05-17T08:30:00Z gives
      // 2024-05-17.
      case yield_grouping::day: key = r.text(4).substr(0, 10); break;
      case yield_grouping::phone: key = phone; break;
    }
    // The run counts where it ran; its phone where it was first tested.
    yield_row& g = groups[key];
    g.key = key;
    ++g.runs;
    phone_runs& p = phones[phone];
    // The count is 0 only at the phone's first row, which fixes its first result and its group;
    // last_passed is overwritten by every row and ends as the last run's.
    if (p.runs++ == 0) {
      p.first_passed = passed;
      p.group = key;
    }
    p.last_passed = passed;
  }
  yield_table table;
  table.by = by;
  table.all.key = "all";
  table.all.runs = static_cast<long>(rows.size());
  for (const auto& entry : phones) {
    // The group exists already, made by the phone's first run. A phone that fails at station A and
    // then passes at B gives A one run, one phone and one pass on retest, and B one run and no
    // phone.
    add_to(&groups[entry.second.group], entry.second);
    add_to(&table.all, entry.second);
  }
  for (auto& group : groups) table.groups.push_back(group.second);
  return table;
}

// One query finds each phone's last run; each failed phone then costs one more for its step and,
// if a request failed, another for the measurements.
failure_table failures(database& db, const run_filter& filter) {
  conditions c = run_conditions(filter);
  // Each phone's last run, as yield() takes them.
  std::map<std::string, std::pair<value, bool>> last_runs;  // phone: run id, passed
  for (const row& r : db.run(std::string(kYieldRuns) + c.sql + kRunOrder, c.params)) {
    std::string phone = r.is_null(1) ? "(no serial) run " + r.text(0) : r.text(1);
    // A later run replaces the earlier one, so a phone that failed and then passed is not among
    // the failures.
    last_runs[phone] = {r.cells[0], r.text(5) == kRunPass};
  }
  failure_table table;
  table.phones = static_cast<long>(last_runs.size());
  struct step {
    long phones = 0;
    std::map<std::string, long> measurements;
  };
  std::map<std::string, step> steps;
  for (const auto& entry : last_runs) {
    if (entry.second.second) continue;
    ++table.failed_phones;
    auto first = db.run(kFirstFailedRequest, joined({entry.second.first}, not_failures()));
    step& s = steps[first.empty() ? kNoFailedStep : first[0].text(1)];
    ++s.phones;
    if (first.empty()) continue;
    std::vector<std::string> names;
    for (const row& m : db.run(kRequestFailedMeasurements,
                               {first[0].cells[0], std::string(mmi::records::kMeasurementPass)}))
      names.push_back(m.text(0));
    // A measurement named twice in one request is still one phone.
    std::sort(names.begin(), names.end());
    // unique() drops only neighbouring repeats, which is why the names are sorted first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) ++s.measurements[name];
  }
  for (auto& [text, s] : steps) {
    failure_row f{text, s.phones, 0, 0, {}};
    for (const auto& [name, phones] : s.measurements) f.measurements.push_back({name, phones});
    // Being stable, the sort leaves equal counts in the name order of the map; the steps below are
    // ranked the same way.
    std::stable_sort(f.measurements.begin(), f.measurements.end(),
                     [](const failure_measurement& a, const failure_measurement& b) {
                       return a.phones > b.phones;
                     });
    table.steps.push_back(std::move(f));
  }
  std::stable_sort(table.steps.begin(), table.steps.end(),
                   [](const failure_row& a, const failure_row& b) { return a.phones > b.phones; });
  // Each failed phone is in exactly one step, so the sum ends at failed_phones and the last
  // cumulative is 1. With steps of 3 and 1 phones the shares are 0.75 and 0.25, the cumulatives
  // 0.75 and 1. Without failed phones there are no steps and nothing is divided by zero.
  long so_far = 0;
  for (failure_row& f : table.steps) {
    so_far += f.phones;
    f.share = static_cast<double>(f.phones) / static_cast<double>(table.failed_phones);
    f.cumulative = static_cast<double>(so_far) / static_cast<double>(table.failed_phones);
  }
  return table;
}

std::vector<measurement_row> measurements(database& db, const run_filter& filter,
                                          bool per_request) {
  conditions c = run_conditions(filter);
  using key = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                         std::optional<double>, std::optional<double>>;
  struct group {
    // The largest value, so that the first row's index always replaces it.
    std::int64_t first_index = INT64_MAX;  // where its first request stands in the script
    measurement_row row;
  };
  std::map<key, group> groups;
  for (const row& r :
       db.run(std::string(kMeasurementValues) + c.sql + kMeasurementOrder, c.params)) {
    std::optional<std::string> request;
    // Left empty otherwise, so that all requests fall under the same key.
    if (per_request) request = r.text(5);
    // Limits are compared exactly, and a missing limit differs from a limit of 0; each difference
    // makes a row of its own.
    key k{r.text(0), request, text_or_none(r, 1), real_or_none(r, 2), real_or_none(r, 3)};
    group& g = groups[k];
    measurement_row& m = g.row;
    if (m.name.empty()) std::tie(m.name, m.request, m.unit, m.low, m.high) = k;
    g.first_index = std::min(g.first_index, r.integer(6));
    // Counted apart, so that a value not found does not enter the mean or the spread.
    if (r.is_null(4)) {
      ++m.missing;
    } else {
      m.values.push_back(r.real(4));
    }
  }
  std::vector<std::pair<std::int64_t, measurement_row>> ordered;
  for (auto& entry : groups) {
    measurement_row& m = entry.second.row;
    spread s = summarise(m.values, m.low, m.high);
    m.count = s.count;
    m.mean = s.mean;
    m.min = s.min;
    m.max = s.max;
    m.sd = s.sd;
    m.cp = s.cp;
    m.cpk = s.cpk;
    m.out_of_limits = s.out_of_limits;
    // With 0 for every row only the name decides, and the stable sort keeps the map's order by
    // unit and limits. The row is moved away here, so its figures must be filled in before.
    ordered.emplace_back(per_request ? entry.second.first_index : 0, std::move(m));
  }
  // Per request, a measurement's rows in the script's order (rx 13 before
  // rx 100), not the texts' order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.name, a.first) < std::tie(b.second.name, b.first);
  });
  std::vector<measurement_row> out;
  out.reserve(ordered.size());
  for (auto& entry : ordered) out.push_back(std::move(entry.second));
  return out;
}

std::vector<throughput_row> throughput(database& db, const run_filter& filter) {
  conditions c = run_conditions(filter);
  // The pair as key gives the promised order, station first and then day.
  std::map<std::pair<std::string, std::string>, throughput_row> rows;
  for (const row& r : db.run(std::string(kThroughputRuns) + c.sql + kRunOrder, c.params)) {
    std::string station = r.is_null(0) ? "-" : r.text(0);
    std::string day = r.text(1).substr(0, 10);
    throughput_row& t = rows[{station, day}];
    t.station = station;
    t.day = day;
    ++t.runs;
    // An incomplete run's time is not known: it is no test time.
    if (!r.is_null(2) && !r.is_null(3)) {
      // Both grow together, so the mean covers timed runs only. Three runs of which two ended,
      // after 60000 and 120000 ms, give runs 3, timed_runs 2 and test_ms 180000, which is 40 units
      // per hour.
      ++t.timed_runs;
      t.test_ms += r.real(2);
    }
  }
  std::vector<throughput_row> out;
  out.reserve(rows.size());
  for (auto& entry : rows) out.push_back(entry.second);
  return out;
}

std::vector<phone_run> phone_history(database& db, const std::string& serial,
                                     const run_filter& filter) {
  conditions c = run_conditions(filter);
  std::vector<phone_run> out;
  for (const row& r :
       db.run(std::string(kPhoneRuns) + c.sql + kRunOrder, joined({serial}, c.params))) {
    phone_run p;
    p.start_utc = r.text(1);
    p.station = text_or_none(r, 2);
    p.script = text_or_none(r, 3);
    p.host = text_or_none(r, 4);
    p.outcome = r.text(5);
    p.ended = text_or_none(r, 6);
    p.passed = integer_or_none(r, 7);
    p.failed = integer_or_none(r, 8);
    p.not_run = integer_or_none(r, 9);
    p.total_ms = real_or_none(r, 10);
    // The id is bound again just as the database gave it, with no detour through text.
    value run_id = r.cells[0];
    for (const row& q : db.run(kRunFailedRequests, joined({run_id}, not_failures())))
      p.failed_requests.push_back(q.text(0));
    for (const row& m :
         db.run(kRunFailedMeasurements, {run_id, std::string(mmi::records::kMeasurementPass)}))
      p.failed_measurements.push_back(m.text(0));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace mmi_results
