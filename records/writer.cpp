/*
 * Builds a report line in two steps: an object opened with its kind, which callers extend, then
 * its text with a line feed ending it.
 */
#include "records/writer.h"

#include <cstring>

#include "records/fields.h"
#include "records/format.h"

namespace mmi::records {

nlohmann::ordered_json opening(const char* kind) {
  nlohmann::ordered_json record = {{field::kRecord, kind}};
  if (std::strcmp(kind, kind::kHeader) == 0) record[field::kFormat] = kReportFormat;
  return record;
}

std::string line_of(const nlohmann::ordered_json& record) {
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace mmi::records
