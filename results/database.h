// The one small interface both engines stand behind: statements with "?"
// placeholders bound to values (never SQL built from report data), rows of
// typed cells back, and a write transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mmi_results {

// A cell or a parameter: NULL, an integer, a real or a text.
using value = std::variant<std::monostate, std::int64_t, double, std::string>;

struct row {
  std::vector<value> cells;

  [[nodiscard]] bool is_null(std::size_t column) const;
  [[nodiscard]] std::int64_t integer(std::size_t column) const;  // 0 for NULL
  [[nodiscard]] double real(std::size_t column) const;           // 0 for NULL; an integer widens
  [[nodiscard]] std::string text(std::size_t column) const;      // "" for NULL
};

// An engine's failure, with the engine's own message. `transient` marks one
// that a retry of the whole transaction may get past (a lock held too long,
// a deadlock the server broke, a serialisation conflict).
class database_error : public std::runtime_error {
 public:
  database_error(const std::string& what, bool transient_)
      : std::runtime_error(what), transient(transient_) {}
  bool transient;
};

class database {
 public:
  virtual ~database() = default;

  [[nodiscard]] virtual const char* engine() const = 0;  // "sqlite" or "postgresql"

  // The column type of a row id that the engine numbers itself.
  [[nodiscard]] virtual const char* id_column() const = 0;

  // One statement; its "?" placeholders take `params` in order.
  virtual std::vector<row> run(const std::string& sql, const std::vector<value>& params = {}) = 0;

  // A statement whose rows nobody wants. An engine may send it together
  // with those that follow (a server then needs no round trip of its own
  // for it); it runs in order with them, and its failure is thrown by the
  // next run() or commit() at the latest.
  virtual void run_later(const std::string& sql, const std::vector<value>& params) = 0;

  // A transaction that will write. The SQLite engine takes the file's write
  // lock here (waiting for another writer); in PostgreSQL rows lock as they
  // are written.
  virtual void begin_write() = 0;
  // Inside a write transaction: no other session changes the schema until
  // it ends.
  virtual void lock_schema() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;  // never throws
};

// "postgresql://..." or "postgres://..." (a libpq connection URI) is a
// PostgreSQL server; anything else is a SQLite file, created when missing.
std::unique_ptr<database> open_database(const std::string& url);

std::unique_ptr<database> open_sqlite(const std::string& path);
std::unique_ptr<database> open_postgresql(const std::string& uri);

bool names_postgresql(const std::string& url);

}  // namespace mmi_results
