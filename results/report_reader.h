// Reads a report file (mmi-host --report: JSON Lines, a header, a record
// per request attempt, an end) into typed records, one at a time, so a
// report of any length is read in little memory. The lines, their bound,
// the record kinds and the formats read are the records' reader's
// (records/reader.h), as for mmi-timeline. Every key but the few that
// identify a record may be missing: format 1 (a header without "format")
// has no rounds, attempts or measurements, and a later writer may leave
// out what it does not know.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mmi_results {

struct measurement {
  std::string name;
  std::optional<double> value;  // none: not found or not a number
  std::optional<std::string> unit;
  std::optional<double> low;  // inclusive; low == high for an exact value
  std::optional<double> high;
  std::string outcome;  // pass or fail
  std::optional<std::string> reason;
};

struct command_start {
  std::int64_t id = 0;
  std::optional<std::int64_t> thread;
  std::optional<std::string> call;
  std::optional<std::string> text;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> exit_code;
  std::optional<std::int64_t> signal;
  std::optional<bool> failed_on_purpose;
};

struct command_end {
  std::int64_t id = 0;
  std::optional<double> end_ms;
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> exit_code;
  std::optional<std::int64_t> signal;
};

struct header_record {
  int format = 1;
  std::string run_key;  // what identifies the run wherever its file goes
  std::optional<std::string> host, station, phone, start_utc;
  std::optional<double> start_ms;
  std::optional<std::string> mmi_host_version, module_version, module_path, module_build_id;
  std::optional<std::string> script, script_sha256;
  std::optional<std::string> dispatch, requests_from;
  std::optional<std::int64_t> run_mode;
  std::optional<bool> sim, strict, fail_fast;
  std::optional<double> timeout_s;
  std::optional<std::string> config;  // the header's config array, as JSON text
};

struct request_record {
  std::int64_t round = 1;
  std::int64_t index = 0;
  std::int64_t attempt = 1;
  std::optional<bool> final;
  bool teardown = false;
  std::optional<std::int64_t> line;
  std::string text;
  std::optional<std::string> start_utc;
  std::optional<double> start_ms, end_ms, duration_ms;
  std::optional<std::int64_t> verdict;
  std::string outcome;
  std::optional<bool> no_reply, reply_disagrees;
  std::optional<std::string> replies;      // JSON text
  std::optional<std::string> expectation;  // JSON text
  // Written again, whole, after later script lines judged it again: it
  // replaces the attempt's first record.
  bool corrected = false;
  std::vector<measurement> measurements;
  std::vector<command_start> commands;
  std::vector<command_end> ends;
};

struct end_record {
  std::string ended;
  std::optional<std::int64_t> passed, failed, not_run, exit_status, signal;
  std::optional<double> total_ms;
  // A script read from standard input is hashed as it is read: its hash
  // comes here, the header's being null.
  std::optional<std::string> script_sha256;
  std::vector<command_start> commands;
  std::vector<command_end> ends;
};

using record = std::variant<header_record, request_record, end_record>;

// What the reader met besides records, by line (from 1).
struct problem {
  enum kind_t {
    malformed,  // the line was skipped
    refused,    // a header of a format this build does not read: its run is skipped
    cut_short,  // the last line, without its line feed, does not parse: a run killed while writing
  };
  kind_t kind;
  long line;
  std::string text;
};

// Takes one line into a record; false with the reason for a line that is
// not one. `*header` tells whether the line was meant as a header, and
// `*refused` whether it is one of a format this build does not read.
bool parse_record(const std::string& line, record* out, std::string* error, bool* refused,
                  bool* header);

// Calls `take` with each record of the stream in order and `note` with
// each problem. Records after a refused header, or before any header, are
// not passed on (a refused run is noted once). It stops where the stream
// fails, leaving it bad.
void read_report(std::istream& in, const std::function<void(long line, const record&)>& take,
                 const std::function<void(const problem&)>& note);

}  // namespace mmi_results
