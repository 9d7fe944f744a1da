// --results DB: a step after the run's end. Once the run has finished and
// every output is written, the report goes into the line's results
// database (mmi-results). What it says goes to standard error, and a failed
// ingest never changes the run's exit status: the report file stays, to be
// sent later with `mmi-results ingest`.
#pragma once

#include <string>
#include <utility>

namespace mmi {

class results_upload {
 public:
  // Both as paths from where mmi-host started: the simulated phone moves
  // the working directory.
  results_upload(std::string database, std::string report)
      : database_(std::move(database)), report_(std::move(report)) {}
  void send() const;

 private:
  std::string database_;
  std::string report_;
};

// Whether this build can write to a results database (not a cross build).
bool results_database_built();

}  // namespace mmi
