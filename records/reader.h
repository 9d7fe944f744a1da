// The one reader of reports: the lines of a stream, each at most
// kLongestLine bytes and never held past that, each parsed into a record
// of a known kind, a header's format checked (an older format is read, a
// newer one refused with newer_format_text()). mmi-timeline
// (tools/report/report_reader.h) and mmi-results (results/report_reader.h)
// both read through it; what each makes of a record's fields, and of a
// line that is none, is theirs.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/format.h"

namespace mmi::records {

enum class record_kind { header, request, end };

// Its implicit moves are the JSON value's, noexcept, which the check reads
// through to a throw.
struct record {  // NOLINT(bugprone-exception-escape)
  record_kind kind = record_kind::header;
  int format = kFirstReportFormat;  // a header's; a header without "format" is format 1
  nlohmann::json fields;            // the line's object, kRecord included
};

// What a line is.
enum class line_kind {
  record,      // a record
  malformed,   // not JSON, not an object, of no known kind
  bad_format,  // a header whose format is no format number
  newer,       // a header of a format newer than kReportFormat: refused
  too_long,    // longer than kLongestLine: passed over without being kept
  cut_short,   // the last line, without its line feed, is no record: a run killed while writing
  unreadable,  // the stream failed (an I/O error); nothing after it is read
};

// One line's text as a record; *why tells what is wrong when it is none.
line_kind parse_line(const std::string& line, record* out, std::string* why);

class reader {
 public:
  explicit reader(std::istream& in);

  // The next line that is not blank and what it is; false at the end of
  // the stream (and after an unreadable one).
  bool next(line_kind* what, record* out, std::string* why);

  [[nodiscard]] long line_number() const { return number_; }  // of the line last read, from 1
  [[nodiscard]] bool line_ended() const { return ended_; }    // a line feed ended it
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_; }

 private:
  // The next line into *line; false at the end.
  bool next_line(std::string* line, bool* too_long);
  bool refill();

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
  long number_ = 0;
  bool ended_ = false;
  bool passing_over_ = false;  // the rest of a line past kLongestLine
  bool failed_ = false;        // the stream failed: nothing more is read from it
  int error_ = 0;              // errno then
  bool stopped_ = false;       // and that was told
  std::uint64_t bytes_ = 0;
};

}  // namespace mmi::records
