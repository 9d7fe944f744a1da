// What both engines share: reading cells, and choosing the engine from the
// database's name.
#include "results/database.h"

namespace mmi_results {

// at() throws std::out_of_range for a column the row does not have, here and in the readers below.
bool row::is_null(std::size_t column) const {
  return std::holds_alternative<std::monostate>(cells.at(column));
}

// Converts from whichever type the cell holds: a real is cut toward zero (2.9 gives 2), and a text
// goes through std::stoll, which throws when it does not start with a number.
std::int64_t row::integer(std::size_t column) const {
  const value& v = cells.at(column);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return 0;
}

double row::real(std::size_t column) const {
  const value& v = cells.at(column);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return std::stod(*s);
  return 0;
}

// std::to_string writes a real with six decimals, so 0.5 reads as "0.500000".
std::string row::text(std::size_t column) const {
  const value& v = cells.at(column);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return "";
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
// It is case-sensitive.
bool names_postgresql(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<database> open_database(const std::string& url) {
  if (names_postgresql(url)) return open_postgresql(url);
  return open_sqlite(url);
}

}  // namespace mmi_results
