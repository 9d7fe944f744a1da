// Loads report files into the results database. Ingesting is idempotent:
// a run is found again by its header, a request attempt by its run, round,
// index and attempt number, a command by its run and id; what is already
// there is left as it is and only what is new is added. So the same file
// sent twice adds nothing, and a file that has grown since (a run still
// going, a copy taken mid-run) adds just its new records.
#pragma once

#include <string>
#include <vector>

#include "results/database.h"

namespace mmi_results {

struct ingest_summary {
  std::string path;
  long runs = 0;  // headers read
  long runs_new = 0;
  long request_records = 0;  // request records read
  long attempts_new = 0;     // of them, not yet in the database
  long measurements_new = 0;
  long corrections = 0;  // corrected records, each taken in place of the attempt's first
  long ends_new = 0;
  long refused_runs = 0;  // headers of a format this build does not read
  long malformed_lines = 0;
  std::vector<std::string> notes;  // "FILE:LINE: what", in line order
  std::string last_run;            // "phone P1 at station S3, 2026-...: pass"

  // Everything in the file was taken (a cut-short last line included: a
  // later ingest of the grown file takes it).
  [[nodiscard]] bool clean() const { return refused_runs == 0 && malformed_lines == 0; }
  [[nodiscard]] std::string text() const;  // one line
};

// One file in one transaction (tried again when the database was busy
// past its timeout or broke a deadlock). Throws database_error, with
// nothing of the file kept, when the database fails, and std::runtime_error
// when the file cannot be read.
ingest_summary ingest_file(database& db, const std::string& path);

// For mmi-host --results: opens DB_URL (a SQLite file, created when
// missing, or postgresql://...), creates or upgrades its schema, ingests
// the report at PATH. Never throws. True when the file was ingested whole;
// *message is the summary line, or why not (then the file is worth
// sending again later: nothing of a failed ingest was kept).
bool ingest_report_file(const std::string& db_url, const std::string& path, std::string* message);

}  // namespace mmi_results
