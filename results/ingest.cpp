/*
 * Reads one report as a stream of records and writes it to the database in a single transaction,
 * so a failure keeps nothing of the file. A header chooses the run, and the request and end
 * records after it go to that run until the next header. What the run already holds is fetched at
 * its header, which lets most later statements be queued without waiting for an answer. Their
 * order matters: attempts look up their request, and measurements and commands their attempt, by
 * natural key. After a transient database failure the whole file is read again from its start.
 */
#include "results/ingest.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "common/clock.h"
#include "results/outcomes.h"
#include "results/report_reader.h"
#include "results/schema.h"

namespace mmi_results {
namespace {

// A busy database (SQLite's lock held past its timeout, a deadlock the
// server broke) is tried again this often, the pause growing each time.
constexpr int kIngestAttempts = 5;
// Multiplied by the number of the attempt that failed: 200, 400, 600 and 800 ms, so at most 2 s of
// pauses before the fifth attempt decides.
constexpr int kRetryPauseMs = 200;

// RETURNING gives a row only when one was inserted. On a conflict the result is empty, and
// header() takes that to mean the run is already there.
constexpr char kInsertRun[] =
    "INSERT INTO runs (run_key, format, host, station, phone, start_utc, start_ms, "
    "mmi_host_version, module_version,"
    " module_path, module_build_id, script, script_name, script_sha256, dispatch, run_mode, sim, "
    "requests_from,"
    " timeout_s, strict, fail_fast, config, source, ingested_utc, outcome)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (run_key) DO NOTHING RETURNING id";
// header() and describe_run() read these columns by position, so their order here is part of both.
constexpr char kFindRun[] =
    "SELECT id, ended, phone, station, start_utc, outcome FROM runs WHERE run_key = ?";
// "ended IS NULL" lets only the first end record through, and RETURNING tells end() whether this
// was it. COALESCE keeps a digest the header gave and takes the end record's only where there was
// none.
constexpr char kEndRun[] =
    "UPDATE runs SET ended = ?, exit_status = ?, signal = ?, passed = ?, failed = ?, not_run = ?, "
    "total_ms = ?,"
    " outcome = ?, script_sha256 = COALESCE(script_sha256, ?) WHERE id = ? AND ended IS NULL "
    "RETURNING id";
// Every statement below is safe to repeat (a conflict does nothing), and
// what is already in the database is known from one query per run, so
// none of them waits for an answer: they go to the server together
// (database::run_later). Rows of an attempt are found by its natural key.
constexpr char kInsertRequest[] =
    "INSERT INTO requests (run_id, round, request_index, line, text, teardown, attempts, outcome)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (run_id, round, request_index) DO NOTHING";
// A request's outcome is its latest attempt's.
constexpr char kAdvanceRequest[] =
    "UPDATE requests SET attempts = ?, outcome = ? WHERE run_id = ? AND round = ? AND "
    "request_index = ? AND attempts < ?";
// The request's id is looked up when the statement runs, so the request's own insert has to go
// before it.
constexpr char kInsertAttempt[] =
    "INSERT INTO attempts (request_id, attempt, is_final, start_utc, start_ms, end_ms, "
    "duration_ms, verdict, outcome,"
    " no_reply, reply_disagrees, replies, expectation)"
    " VALUES ((SELECT id FROM requests WHERE run_id = ? AND round = ? AND request_index = ?),"
    " ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (request_id, attempt) DO NOTHING";
// The id of the attempt (run, round, index, attempt).
#define MMI_ATTEMPT_ID                                                  \
  "(SELECT a.id FROM attempts a JOIN requests q ON q.id = a.request_id" \
  " WHERE q.run_id = ? AND q.round = ? AND q.request_index = ? AND a.attempt = ?)"
// The attempt lookup takes the first four parameters (run, round, index, attempt); the
// measurement's own eight follow.
constexpr char kInsertMeasurement[] =
    "INSERT INTO measurements (attempt_id, seq, name, value, unit, low, high, outcome, reason)"
    " VALUES (" MMI_ATTEMPT_ID ", ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (attempt_id, seq) DO NOTHING";
// The run id is bound twice, once for the command's own column and once more, after the command
// id, to open the attempt lookup.
constexpr char kInsertCommand[] =
    "INSERT INTO commands (run_id, command_id, attempt_id, thread, call, text, start_ms, end_ms, "
    "status, exit_code,"
    " signal, failed_on_purpose) VALUES (?, ?, " MMI_ATTEMPT_ID
    ", ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (run_id, command_id) DO NOTHING";
// A corrected record: the attempt, the request (when it is its latest
// attempt) and the measurements become what the record says.
constexpr char kCorrectAttempt[] =
    "UPDATE attempts SET is_final = ?, verdict = ?, outcome = ?, no_reply = ?, reply_disagrees = "
    "?, replies = ?,"
    " expectation = ? WHERE id = " MMI_ATTEMPT_ID;
// "attempts = ?" limits this to the latest attempt: correcting attempt 1 of a request that has
// reached attempt 2 leaves the request's outcome alone.
constexpr char kCorrectRequest[] =
    "UPDATE requests SET outcome = ? WHERE run_id = ? AND round = ? AND request_index = ? AND "
    "attempts = ?";
constexpr char kDropMeasurements[] = "DELETE FROM measurements WHERE attempt_id = " MMI_ATTEMPT_ID;
#undef MMI_ATTEMPT_ID
// Commands of the end record belong to no attempt.
constexpr char kInsertEndCommand[] =
    "INSERT INTO commands (run_id, command_id, attempt_id, thread, call, text, start_ms, end_ms, "
    "status, exit_code,"
    " signal, failed_on_purpose) VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (run_id, command_id) DO NOTHING";
constexpr char kEndCommand[] =
    "UPDATE commands SET end_ms = ?, status = ?, exit_code = ?, signal = ? WHERE run_id = ? AND "
    "command_id = ?";
// The columns come in the order of the tuples in known_.
constexpr char kAttemptsOfRun[] =
    "SELECT q.round, q.request_index, a.attempt FROM attempts a JOIN requests q ON q.id = "
    "a.request_id"
    " WHERE q.run_id = ?";

// An empty optional becomes NULL, so a field the report did not give stays distinct from a zero or
// an empty text. The variant has no bool, so one is stored as 0 or 1.
template <typename T>
value opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_same_v<T, bool>)
    return static_cast<std::int64_t>(*v);
  else
    return *v;
}

value integer(std::int64_t v) { return v; }

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Expects a row of kFindRun. A phone or station that is NULL shows as "-".
std::string describe_run(const row& r) {
  std::string text = "phone " + (r.is_null(2) ? std::string("-") : r.text(2));
  text += " at station " + (r.is_null(3) ? std::string("-") : r.text(3));
  return text + ", " + r.text(4) + ": " + r.text(5);
}

// The exit status decides when there is one, whatever the counts say. Without it a run passes only
// if it ended as completed with no failures, a missing count being taken as 0.
const char* run_outcome(const end_record& e) {
  if (e.exit_status) return *e.exit_status == 0 ? kRunPass : kRunFail;
  return e.ended == mmi::records::kEndedCompleted && e.failed.value_or(0) == 0 ? kRunPass
                                                                               : kRunFail;
}

// Holds the state of one pass over one file. The run id, the ended flag and the known attempts
// belong to the header last read. Each try makes a new object, so counts from a pass that was
// rolled back do not leak into the next.
class file_ingest {
 public:
  file_ingest(database& db, const std::string& path) : db_(db) { summary_.path = path; }

  // Whatever is neither header nor request has to be an end record; std::get would throw
  // std::bad_variant_access on anything else.
  void take(const record& r) {
    if (const auto* h = std::get_if<header_record>(&r)) return header(*h);
    if (const auto* q = std::get_if<request_record>(&r)) return request(*q);
    end(std::get<end_record>(r));
  }

  // Only malformed lines and refused runs are counted, and those counts are what clean() looks at.
  // Any other kind of problem leaves a note and the file still passes as clean.
  void note(const problem& p) {
    if (p.kind == problem::malformed) ++summary_.malformed_lines;
    if (p.kind == problem::refused) ++summary_.refused_runs;
    summary_.notes.push_back(summary_.path + ":" + std::to_string(p.line) + ": " + p.text);
  }

  // Call it after the last record and before the commit: the run is read back inside the
  // transaction, so its outcome already reflects an end record from this file. With several runs
  // in the file, the last one is described.
  ingest_summary& summary() {
    if (run_id_) summary_.last_run = describe_run(db_.run(kFindRun, {run_key_})[0]);
    return summary_;
  }

 private:
  void header(const header_record& h) {
    ++summary_.runs;
    std::optional<std::string> script_name;
    if (h.script) script_name = base_name(*h.script);
    // The run starts out as incomplete and stays so until end() sets its outcome, which is how a
    // run still going, or one that was killed, shows up.
    auto inserted = db_.run(kInsertRun, {h.run_key,
                                         integer(h.format),
                                         opt(h.host),
                                         opt(h.station),
                                         opt(h.phone),
                                         opt(h.start_utc),
                                         opt(h.start_ms),
                                         opt(h.mmi_host_version),
                                         opt(h.module_version),
                                         opt(h.module_path),
                                         opt(h.module_build_id),
                                         opt(h.script),
                                         opt(script_name),
                                         opt(h.script_sha256),
                                         opt(h.dispatch),
                                         opt(h.run_mode),
                                         opt(h.sim),
                                         opt(h.requests_from),
                                         opt(h.timeout_s),
                                         opt(h.strict),
                                         opt(h.fail_fast),
                                         opt(h.config),
                                         summary_.path,
                                         mmi::utc_now(),
                                         std::string(kRunIncomplete)});
    run_key_ = h.run_key;
    // The tuples carry no run id. Left in place, the attempts of an earlier run in this file would
    // make the same round, index and attempt of this one look already taken.
    known_.clear();
    // A run just inserted has no attempts yet, so there is nothing to fetch.
    if (!inserted.empty()) {
      ++summary_.runs_new;
      run_id_ = inserted[0].integer(0);
      run_ended_ = false;
      return;
    }
    row found = db_.run(kFindRun, {h.run_key}).at(0);
    run_id_ = found.integer(0);
    // A value in "ended" means that an end record was taken before, so end() will skip this one.
    run_ended_ = !found.is_null(1);
    for (const row& r : db_.run(kAttemptsOfRun, {run_id_}))
      known_.insert({r.integer(0), r.integer(1), r.integer(2)});
  }

  // Inserting into known_ both tests and marks the attempt, so a second record of it within the
  // same file is recognised too. A repeat adds nothing unless it is marked as corrected.
  void request(const request_record& q) {
    ++summary_.request_records;
    // Ingested before, whole (its file's transaction), or earlier in this file.
    if (!known_.insert({q.round, q.index, q.attempt}).second) {
      // The last record of an attempt is the request's. Taken again on a
      // later ingest of the file, it changes nothing.
      if (q.corrected) correct(q);
      return;
    }
    ++summary_.attempts_new;
    db_.run_later(kInsertRequest, {run_id_, q.round, q.index, opt(q.line), q.text,
                                   integer(q.teardown), q.attempt, q.outcome});
    db_.run_later(kInsertAttempt,
                  {run_id_, q.round, q.index, q.attempt, opt(q.final), opt(q.start_utc),
                   opt(q.start_ms), opt(q.end_ms), opt(q.duration_ms), opt(q.verdict), q.outcome,
                   opt(q.no_reply), opt(q.reply_disagrees), opt(q.replies), opt(q.expectation)});
    // Matters from the second attempt on. Attempt 1 inserts the request with attempts = 1, and 1 <
    // 1 changes nothing here. For attempt 2 the request's insert meets a conflict and does
    // nothing, then 1 < 2 holds and the count and outcome move on. An attempt that comes late
    // cannot turn them back.
    db_.run_later(kAdvanceRequest, {q.attempt, q.outcome, run_id_, q.round, q.index, q.attempt});
    measurements(q);
    summary_.measurements_new += static_cast<long>(q.measurements.size());
    commands(q);
  }

  // Rewrites an attempt that is already stored, so the counts of new attempts and measurements
  // stay as they are. Reading the same correction on another ingest counts it again under
  // corrections.
  void correct(const request_record& q) {
    ++summary_.corrections;
    db_.run_later(kCorrectAttempt,
                  {opt(q.final), opt(q.verdict), q.outcome, opt(q.no_reply), opt(q.reply_disagrees),
                   opt(q.replies), opt(q.expectation), run_id_, q.round, q.index, q.attempt});
    db_.run_later(kCorrectRequest, {q.outcome, run_id_, q.round, q.index, q.attempt});
    // The old rows have to go before the new ones are queued: their (attempt, seq) keys would
    // otherwise conflict and keep the old values, and a shorter list would leave stale rows
    // behind.
    db_.run_later(kDropMeasurements, {run_id_, q.round, q.index, q.attempt});
    measurements(q);
    // Like any record, it lists the commands since the record before it.
    commands(q);
  }

  // Numbers the measurements from 1 in the record's order. The same record therefore yields the
  // same keys each time, and a repeated insert finds its row there.
  void measurements(const request_record& q) {
    std::int64_t seq = 0;
    for (const measurement& m : q.measurements)
      db_.run_later(kInsertMeasurement,
                    {run_id_, q.round, q.index, q.attempt, ++seq, m.name, opt(m.value), opt(m.unit),
                     opt(m.low), opt(m.high), m.outcome, opt(m.reason)});
  }

  // A command may still be running when its record is written; its end then comes in the "ends" of
  // a later one. Starts are queued before ends so that a command found in both lists of one record
  // has a row to update.
  void commands(const request_record& q) {
    for (const command_start& c : q.commands)
      db_.run_later(kInsertCommand,
                    {run_id_, c.id, run_id_, q.round, q.index, q.attempt, opt(c.thread),
                     opt(c.call), opt(c.text), opt(c.start_ms), opt(c.end_ms), opt(c.status),
                     opt(c.exit_code), opt(c.signal), opt(c.failed_on_purpose)});
    command_ends(q.ends);
  }

  void end(const end_record& e) {
    if (run_ended_) return;
    auto updated = db_.run(kEndRun, {e.ended, opt(e.exit_status), opt(e.signal), opt(e.passed),
                                     opt(e.failed), opt(e.not_run), opt(e.total_ms),
                                     std::string(run_outcome(e)), opt(e.script_sha256), run_id_});
    // Set before the result is looked at, so further end records of this run are skipped either
    // way.
    run_ended_ = true;
    // Where rows lock only as they are written, another session may have ended the run since
    // header() looked. Its end stands, and nothing of this record is added.
    if (updated.empty()) return;
    ++summary_.ends_new;
    for (const command_start& c : e.commands)
      db_.run_later(kInsertEndCommand, {run_id_, c.id, opt(c.thread), opt(c.call), opt(c.text),
                                        opt(c.start_ms), opt(c.end_ms), opt(c.status),
                                        opt(c.exit_code), opt(c.signal), opt(c.failed_on_purpose)});
    command_ends(e.ends);
  }

  void command_ends(const std::vector<command_end>& ends) {
    for (const command_end& e : ends)
      db_.run_later(kEndCommand,
                    {opt(e.end_ms), opt(e.status), opt(e.exit_code), opt(e.signal), run_id_, e.id});
  }

  database& db_;
  ingest_summary summary_;
  // 0 until a header has been read, which summary() takes as no run to describe.
  std::int64_t run_id_ = 0;
  std::string run_key_;
  bool run_ended_ = false;
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>>
      known_;  // (round, index, attempt) in the database
};

// The file is opened before the transaction begins, so a path that cannot be read never takes the
// write lock.
ingest_summary ingest_once(database& db, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  file_ingest ingest(db, path);
  db.begin_write();
  try {
    read_report(
        in, [&](long, const record& r) { ingest.take(r); },
        [&](const problem& p) { ingest.note(p); });
    // A read error also ends the loop over the lines. Without this check the part read so far
    // would be committed as if it were the whole file.
    if (in.bad()) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    // Taken before the commit because it queries the database: if that fails, the file is rolled
    // back like after any other failure.
    ingest_summary summary = ingest.summary();
    db.commit();
    return summary;
  } catch (...) {
    // rollback() does not throw, so the exception being handled is the one that goes on to the
    // caller.
    db.rollback();
    throw;
  }
}

}  // namespace

// Parts with a zero count are left out, for example "a.jsonl: 12 request records, 3 new, 5
// measurements new; phone P1 at station S3, ...".
std::string ingest_summary::text() const {
  std::string out = path + ": ";
  if (runs == 0 && refused_runs == 0) return out + "no run in it";
  out += std::to_string(request_records) + " request records, " + std::to_string(attempts_new) +
         " new";
  if (measurements_new) out += ", " + std::to_string(measurements_new) + " measurements new";
  if (corrections) out += ", " + std::to_string(corrections) + " corrected";
  if (ends_new) out += ", end new";
  if (runs > 1) out += "; " + std::to_string(runs) + " runs (" + std::to_string(runs_new) + " new)";
  if (malformed_lines) out += "; " + std::to_string(malformed_lines) + " malformed lines skipped";
  if (refused_runs) out += "; " + std::to_string(refused_runs) + " runs refused";
  if (!last_run.empty()) out += "; " + last_run;
  return out;
}

// Returns from inside the loop on success. A failure that is not transient, or the last allowed
// one, goes to the caller unchanged, and so does an unreadable file, which is not a database_error
// and is not retried.
ingest_summary ingest_file(database& db, const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    try {
      return ingest_once(db, path);
    } catch (const database_error& e) {
      if (!e.transient || attempt == kIngestAttempts) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs * attempt));
    }
  }
}

// False comes in two forms. With a summary in *message, lines were skipped or runs refused and the
// rest is committed; with "not ingested", an exception ended the work.
bool ingest_report_file(const std::string& db_url, const std::string& path, std::string* message) {
  try {
    auto db = open_database(db_url);
    migrate(*db);
    ingest_summary summary = ingest_file(*db, path);
    *message = summary.text();
    for (const std::string& note : summary.notes) *message += "\n" + note;
    return summary.clean();
  } catch (const std::exception& e) {
    *message = path + ": not ingested: " + e.what();
    return false;
  }
}

}  // namespace mmi_results
