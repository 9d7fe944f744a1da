// The migrations, oldest first. A migration once released is never edited:
// a change of schema is a new row. "{id}" is the engine's self-numbering
// row id; every other type name means the same in SQLite and PostgreSQL.
#include "results/schema.h"

#include <string>
#include <vector>

#include "common/clock.h"

namespace mmi_results {
namespace {

struct migration {
  int version;
  const char* what;
  std::vector<const char*> statements;
};

// clang-format off
// A throw while it is built ends the program before it opens a database.
const migration kMigrations[] = {  // NOLINT(cert-err58-cpp)
  {1, "runs, requests, attempts, measurements, commands", {
    // One row per run, found again by its header (run_key); the end's
    // fields stay NULL until its end record arrives.
    "CREATE TABLE runs ("
    " id {id}, run_key TEXT NOT NULL UNIQUE, format INTEGER NOT NULL,"
    " host TEXT, station TEXT, phone TEXT, start_utc TEXT NOT NULL, start_ms DOUBLE PRECISION,"
    " mmi_host_version TEXT, module_version TEXT, module_path TEXT, module_build_id TEXT,"
    " script TEXT, script_name TEXT, script_sha256 TEXT,"
    " dispatch TEXT, run_mode BIGINT, sim INTEGER, requests_from TEXT, timeout_s DOUBLE PRECISION,"
    " strict INTEGER, fail_fast INTEGER, config TEXT,"
    " source TEXT NOT NULL, ingested_utc TEXT NOT NULL,"
    " ended TEXT, exit_status BIGINT, signal BIGINT, passed BIGINT, failed BIGINT, not_run BIGINT,"
    " total_ms DOUBLE PRECISION, outcome TEXT NOT NULL)",
    "CREATE INDEX runs_by_phone ON runs (phone, start_utc)",
    "CREATE INDEX runs_by_start ON runs (start_utc)",
    // A request of the script in one round; its outcome is its last
    // attempt's.
    "CREATE TABLE requests ("
    " id {id}, run_id BIGINT NOT NULL REFERENCES runs (id), round BIGINT NOT NULL, request_index BIGINT NOT NULL,"
    " line BIGINT, text TEXT NOT NULL, teardown INTEGER NOT NULL, attempts BIGINT NOT NULL, outcome TEXT NOT NULL,"
    " UNIQUE (run_id, round, request_index))",
    "CREATE TABLE attempts ("
    " id {id}, request_id BIGINT NOT NULL REFERENCES requests (id), attempt BIGINT NOT NULL, is_final INTEGER,"
    " start_utc TEXT, start_ms DOUBLE PRECISION, end_ms DOUBLE PRECISION, duration_ms DOUBLE PRECISION,"
    " verdict BIGINT, outcome TEXT NOT NULL, no_reply INTEGER, reply_disagrees INTEGER,"
    " replies TEXT, expectation TEXT,"
    " UNIQUE (request_id, attempt))",
    "CREATE TABLE measurements ("
    " id {id}, attempt_id BIGINT NOT NULL REFERENCES attempts (id), seq BIGINT NOT NULL,"
    " name TEXT NOT NULL, value DOUBLE PRECISION, unit TEXT, low DOUBLE PRECISION, high DOUBLE PRECISION,"
    " outcome TEXT NOT NULL, reason TEXT,"
    " UNIQUE (attempt_id, seq))",
    "CREATE INDEX measurements_by_name ON measurements (name)",
    // attempt_id is NULL for a command of the end record (after the last
    // request).
    "CREATE TABLE commands ("
    " id {id}, run_id BIGINT NOT NULL REFERENCES runs (id), command_id BIGINT NOT NULL,"
    " attempt_id BIGINT REFERENCES attempts (id),"
    " thread BIGINT, call TEXT, text TEXT, start_ms DOUBLE PRECISION, end_ms DOUBLE PRECISION,"
    " status BIGINT, exit_code BIGINT, signal BIGINT, failed_on_purpose INTEGER,"
    " UNIQUE (run_id, command_id))",
  }},
};
// clang-format on

constexpr char kCreateVersionTable[] =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL, what TEXT NOT NULL, "
    "applied_utc TEXT NOT NULL)";
constexpr char kCurrentVersion[] = "SELECT MAX(version) FROM schema_version";
constexpr char kRecordVersion[] =
    "INSERT INTO schema_version (version, what, applied_utc) VALUES (?, ?, ?)";

std::string with_id_column(std::string sql, const std::string& id_column) {
  for (std::size_t at = sql.find("{id}"); at != std::string::npos; at = sql.find("{id}", at))
    sql.replace(at, 4, id_column);
  return sql;
}

int current_version(database& db) {
  auto rows = db.run(kCurrentVersion);
  return rows.empty() || rows[0].is_null(0) ? 0 : static_cast<int>(rows[0].integer(0));
}

}  // namespace

int latest_schema_version() { return kMigrations[std::size(kMigrations) - 1].version; }

int schema_version(database& db) {
  try {
    return current_version(db);
  } catch (const database_error&) {
    return 0;  // no schema_version table yet
  }
}

void migrate(database& db) {
  // Most opens find the schema current and need no lock.
  if (schema_version(db) == latest_schema_version()) return;
  db.begin_write();
  try {
    db.lock_schema();
    db.run(kCreateVersionTable);
    int version = current_version(db);
    if (version > latest_schema_version())
      throw database_error("the database's schema is version " + std::to_string(version) +
                               ", made by a newer mmi-results; this one knows up to version " +
                               std::to_string(latest_schema_version()),
                           false);
    for (const migration& m : kMigrations) {
      if (m.version <= version) continue;
      for (const char* statement : m.statements) db.run(with_id_column(statement, db.id_column()));
      db.run(kRecordVersion,
             {static_cast<std::int64_t>(m.version), std::string(m.what), mmi::utc_now()});
    }
    db.commit();
  } catch (...) {
    db.rollback();
    throw;
  }
}

}  // namespace mmi_results
