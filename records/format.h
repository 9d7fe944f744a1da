// The report's format (mmi-host --report, docs/run-records.md): its number
// and its bounds, the same for the writer and every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mmi::records {

// The format mmi-host writes, in the header's "format"; a header without
// one is format 1. What each added:
//   2: the header's script, script_sha256 and options, the end record's
//      script_sha256.
constexpr int kReportFormat = 2;
constexpr int kFirstReportFormat = 1;

// No record is longer: a longer line is no record, and is passed over
// without being kept.
constexpr std::size_t kLongestLine = std::size_t{64} << 20;

// Why a header of a newer format is refused: one text for every reader. The
// number is taken whole, so that a far newer one reads as written on the
// phone's 32-bit ARM too.
std::string newer_format_text(std::int64_t format);

}  // namespace mmi::records
