// --results DB: a step after the run's end. Once the run has finished and
// every output is written, the report goes into the line's results
// database (mmi-results). What it says goes to standard error, and a failed
// ingest never changes the run's exit status: the report file stays, to be
// sent later with `mmi-results ingest`.
#pragma once

#include <string>

namespace mmi {

class results_upload {
 public:
  // As given; a relative path is taken from the working directory now,
  // before the simulated phone moves it.
  results_upload(const std::string& database, const std::string& report);
  void send() const;

 private:
  std::string database_;
  std::string report_;
};

// Whether this build can write to a results database (not a cross build).
bool results_database_built();

}  // namespace mmi
