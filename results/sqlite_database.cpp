// The SQLite engine: one file, one writer at a time. Writers queue on the
// file's lock (busy timeout) instead of failing, so eight stations ingesting
// into one file all get their turn.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

#include "results/database.h"

namespace mmi_results {
namespace {

// How long a writer waits for the file's lock before the ingest gives up on
// this attempt; the caller's retries add to it.
constexpr int kBusyTimeoutMs = 60000;
// How often BEGIN IMMEDIATE is tried again when the busy timeout ran out.
constexpr int kBeginAttempts = 5;
// The longest pause between tries of switching the journal.
constexpr int kJournalRetryPauseMaxMs = 50;

bool is_transient(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

class sqlite_database final : public database {
 public:
  explicit sqlite_database(const std::string& path) {
    int code =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
      sqlite3_close(db_);
      db_ = nullptr;
      throw database_error("cannot open SQLite database " + path + ": " + message, false);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // Write-ahead logging: readers (the queries, the page) never wait for
    // an ingest, and an ingest commits with one sync.
    use_write_ahead_log();
    run("PRAGMA synchronous=NORMAL");
  }

  ~sqlite_database() override {
    for (auto& cached : statements_) sqlite3_finalize(cached.second);
    sqlite3_close(db_);
  }

  const char* engine() const override { return "sqlite"; }
  const char* id_column() const override { return "INTEGER PRIMARY KEY"; }

  std::vector<row> run(const std::string& sql, const std::vector<value>& params = {}) override {
    sqlite3_stmt* statement = prepared(sql);
    struct reset_on_exit {
      sqlite3_stmt* s;
      ~reset_on_exit() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{statement};
    for (std::size_t i = 0; i < params.size(); ++i)
      bind(statement, static_cast<int>(i + 1), params[i]);
    std::vector<row> rows;
    for (;;) {
      int code = sqlite3_step(statement);
      if (code == SQLITE_DONE) break;
      if (code != SQLITE_ROW) fail(code, sql);
      row r;
      int columns = sqlite3_column_count(statement);
      r.cells.reserve(columns);
      for (int c = 0; c < columns; ++c) r.cells.push_back(cell(statement, c));
      rows.push_back(std::move(r));
    }
    return rows;
  }

  // In process, a statement costs no round trip: it runs now.
  void run_later(const std::string& sql, const std::vector<value>& params) override {
    run(sql, params);
  }

  void begin_write() override {
    // IMMEDIATE takes the write lock now, so the transaction never has to
    // be abandoned halfway when another writer got there first.
    for (int attempt = 1;; ++attempt) {
      try {
        run("BEGIN IMMEDIATE");
        return;
      } catch (const database_error& e) {
        if (!e.transient || attempt == kBeginAttempts) throw;
      }
    }
  }

  void lock_schema() override {}  // the write lock of begin_write() covers it

  void commit() override { run("COMMIT"); }

  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  // Switching a new file's journal takes its lock without the busy
  // handler's waiting; several stations opening a new file at once are
  // told "locked" and try again.
  void use_write_ahead_log() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (int attempt = 1;; ++attempt) {
      try {
        run("PRAGMA journal_mode=WAL");
        return;
      } catch (const database_error& e) {
        if (!e.transient || std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(attempt, kJournalRetryPauseMaxMs)));
      }
    }
  }

  sqlite3_stmt* prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    int code =
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) fail(code, sql);
    statements_.emplace(sql, statement);
    return statement;
  }

  void bind(sqlite3_stmt* statement, int position, const value& v) {
    int code = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      code = sqlite3_bind_null(statement, position);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
      code = sqlite3_bind_int64(statement, position, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      code = sqlite3_bind_double(statement, position, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      code = sqlite3_bind_text(statement, position, s.data(), static_cast<int>(s.size()),
                               SQLITE_TRANSIENT);
    }
    if (code != SQLITE_OK) fail(code, sqlite3_sql(statement));
  }

  static value cell(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
      case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
      case SQLITE_NULL: return std::monostate{};
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", sqlite3_column_bytes(statement, column));
      }
    }
  }

  [[noreturn]] void fail(int code, const std::string& sql) {
    std::string message = sqlite3_errmsg(db_);
    throw database_error("SQLite: " + message + " (in: " + sql.substr(0, 80) + ")",
                         is_transient(code));
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<database> open_sqlite(const std::string& path) {
  return std::make_unique<sqlite_database>(path);
}

}  // namespace mmi_results
