// --results DB: once the run has ended and its report is whole, the report
// goes into the line's results database (mmi-results). A listener that runs
// last; what it says goes to standard error, and a failed ingest never
// changes the run's exit status: the report file stays, to be sent later
// with `mmi-results ingest`.
#pragma once

#include <string>

#include "tools/run/listener.h"

namespace mmi {

class results_upload : public run_listener {
 public:
  results_upload(std::string database, std::string report)
      : database_(std::move(database)), report_(std::move(report)) {}
  void run_ends(const run_state& r) override;

 private:
  std::string database_;
  std::string report_;
};

// Whether this build can write to a results database (not a cross build).
bool results_database_built();

}  // namespace mmi
