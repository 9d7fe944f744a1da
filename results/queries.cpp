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
  std::string sql;
  std::vector<value> params;
};

conditions run_conditions(const run_filter& f) {
  conditions c;
  if (!f.since.empty()) {
    c.sql += " AND r.start_utc >= ?";
    c.params.emplace_back(f.since);
  }
  if (!f.until.empty()) {
    c.sql += " AND r.start_utc < ?";
    c.params.emplace_back(f.until);
  }
  if (!f.station.empty()) {
    c.sql += " AND r.station = ?";
    c.params.emplace_back(f.station);
  }
  if (!f.script.empty()) {
    c.sql += " AND (r.script = ? OR r.script_name = ? OR r.script_sha256 = ?)";
    for (int i = 0; i < 3; ++i) c.params.emplace_back(f.script);
  }
  return c;
}

std::vector<value> joined(std::vector<value> first, const std::vector<value>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The request outcomes that are no failure; every other one is.
std::vector<value> not_failures() {
  return {std::string(mmi::records::kOutcomePass), std::string(mmi::records::kOutcomeNotRun),
          std::string(mmi::records::kOutcomeSkipped)};
}

constexpr char kYieldRuns[] =
    "SELECT r.id, r.phone, r.station, r.script_name, r.start_utc, r.outcome FROM runs r WHERE 1 = "
    "1";
constexpr char kRunOrder[] = " ORDER BY r.start_utc, r.id";

constexpr char kFailingRequests[] =
    "SELECT q.text, COUNT(*) FROM requests q JOIN runs r ON r.id = q.run_id"
    " WHERE q.outcome NOT IN (?, ?, ?)";
constexpr char kFailingMeasurements[] =
    "SELECT m.name, COUNT(*) FROM measurements m JOIN attempts a ON a.id = m.attempt_id"
    " JOIN requests q ON q.id = a.request_id JOIN runs r ON r.id = q.run_id"
    " WHERE m.outcome <> ? AND a.attempt = q.attempts";
constexpr char kByText[] = " GROUP BY q.text";
constexpr char kByName[] = " GROUP BY m.name";

constexpr char kMeasurementValues[] =
    "SELECT m.name, m.unit, m.low, m.high, m.value, q.text, q.request_index FROM measurements m "
    "JOIN attempts a ON a.id = m.attempt_id"
    " JOIN requests q ON q.id = a.request_id JOIN runs r ON r.id = q.run_id WHERE 1 = 1";
constexpr char kMeasurementOrder[] = " ORDER BY m.name, m.id";

constexpr char kPhoneRuns[] =
    "SELECT r.id, r.start_utc, r.station, r.script_name, r.host, r.outcome, r.ended, r.passed, "
    "r.failed, r.not_run,"
    " r.total_ms FROM runs r WHERE r.phone = ?";
constexpr char kRunFailedRequests[] =
    "SELECT q.text FROM requests q WHERE q.run_id = ? AND q.outcome NOT IN (?, ?, ?)"
    " ORDER BY q.round, q.request_index";
constexpr char kRunFailedMeasurements[] =
    "SELECT m.name FROM measurements m JOIN attempts a ON a.id = m.attempt_id JOIN requests q ON "
    "q.id = a.request_id"
    " WHERE q.run_id = ? AND a.attempt = q.attempts AND m.outcome <> ? ORDER BY q.round, "
    "q.request_index, m.seq";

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

void add_to(yield_row* row, const phone_runs& p) {
  ++row->phones;
  row->runs += p.runs;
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
  return "?";
}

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

yield_table yield(database& db, const run_filter& filter, yield_grouping by) {
  conditions c = run_conditions(filter);
  auto rows = db.run(std::string(kYieldRuns) + c.sql + kRunOrder, c.params);
  std::map<std::string, phone_runs> phones;
  for (const row& r : rows) {
    std::string phone = r.is_null(1) ? "(no serial) run " + r.text(0) : r.text(1);
    bool passed = r.text(5) == kRunPass;
    phone_runs& p = phones[phone];
    if (p.runs++ == 0) {
      p.first_passed = passed;
      switch (by) {
        case yield_grouping::station: p.group = r.is_null(2) ? "-" : r.text(2); break;
        case yield_grouping::script: p.group = r.is_null(3) ? "-" : r.text(3); break;
        case yield_grouping::day: p.group = r.text(4).substr(0, 10); break;
        case yield_grouping::phone: p.group = phone; break;
      }
    }
    p.last_passed = passed;
  }
  std::map<std::string, yield_row> groups;
  yield_table table;
  table.by = by;
  table.all.key = "all";
  for (const auto& entry : phones) {
    yield_row& g = groups[entry.second.group];
    g.key = entry.second.group;
    add_to(&g, entry.second);
    add_to(&table.all, entry.second);
  }
  for (auto& group : groups) table.groups.push_back(group.second);
  return table;
}

std::vector<failure_row> failures(database& db, const run_filter& filter) {
  conditions c = run_conditions(filter);
  std::vector<failure_row> out;
  for (const row& r :
       db.run(std::string(kFailingRequests) + c.sql + kByText, joined(not_failures(), c.params)))
    out.push_back({"request", r.text(0), static_cast<long>(r.integer(1)), 0, 0});
  for (const row& r : db.run(std::string(kFailingMeasurements) + c.sql + kByName,
                             joined({std::string(mmi::records::kMeasurementPass)}, c.params)))
    out.push_back({"measurement", r.text(0), static_cast<long>(r.integer(1)), 0, 0});
  std::sort(out.begin(), out.end(), [](const failure_row& a, const failure_row& b) {
    return std::tie(b.count, a.kind, a.name) < std::tie(a.count, b.kind, b.name);
  });
  long total = 0;
  for (const failure_row& f : out) total += f.count;
  long so_far = 0;
  for (failure_row& f : out) {
    so_far += f.count;
    f.share = static_cast<double>(f.count) / static_cast<double>(total);
    f.cumulative = static_cast<double>(so_far) / static_cast<double>(total);
  }
  return out;
}

std::vector<measurement_row> measurements(database& db, const run_filter& filter,
                                          bool per_request) {
  conditions c = run_conditions(filter);
  using key = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                         std::optional<double>, std::optional<double>>;
  struct group {
    std::int64_t first_index = INT64_MAX;  // where its first request stands in the script
    measurement_row row;
  };
  std::map<key, group> groups;
  for (const row& r :
       db.run(std::string(kMeasurementValues) + c.sql + kMeasurementOrder, c.params)) {
    std::optional<std::string> request;
    if (per_request) request = r.text(5);
    key k{r.text(0), request, text_or_none(r, 1), real_or_none(r, 2), real_or_none(r, 3)};
    group& g = groups[k];
    measurement_row& m = g.row;
    if (m.name.empty()) std::tie(m.name, m.request, m.unit, m.low, m.high) = k;
    g.first_index = std::min(g.first_index, r.integer(6));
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
    m.cpk = s.cpk;
    m.out_of_limits = s.out_of_limits;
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
