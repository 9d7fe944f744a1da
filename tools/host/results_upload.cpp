#include "tools/host/results_upload.h"

#include <cstdlib>

#include "common/host_stderr.h"
#include "common/write_all.h"
#include "tools/host/streams.h"
#include "tools/shim/shim.h"

#ifdef MMI_HAVE_RESULTS
#include "results/ingest.h"
#endif

namespace mmi {

namespace {
// A line's server that cannot be reached must not hold the station up; the
// report is kept and can be sent later.
constexpr char kConnectTimeoutS[] = "10";
}  // namespace

results_upload::results_upload(const std::string& database, const std::string& report)
    : database_(database.find("://") == std::string::npos ? absolute(database) : database),
      report_(absolute(report)) {}

bool results_database_built() {
#ifdef MMI_HAVE_RESULTS
  return true;
#else
  return false;
#endif
}

void results_upload::send() const {
#ifdef MMI_HAVE_RESULTS
  setenv("PGCONNECT_TIMEOUT", kConnectTimeoutS, 0);
  std::string message;
  bool taken = false;
  {
    // The database's own waits (a busy SQLite file) are the machine's time,
    // not the run's: on the simulated clock a busy timeout would pass at once.
    shim_host_scope ours;
    taken = mmi_results::ingest_report_file(database_, report_, &message);
  }
  write_all(host_stderr(), std::string("mmi-host: results: ") + message + "\n");
  if (!taken)
    write_all(host_stderr(),
              "mmi-host: results: the report stays in " + report_ + ", to be sent later\n");
#endif
}

}  // namespace mmi
