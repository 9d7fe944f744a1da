// The run as JUnit XML (--junit FILE), as CI dashboards read it: one test
// case per request, a failure with expected and received lines side by
// side, an error for a request that timed out, was interrupted or ended the
// process, skipped for those not run. Written once, when the run ends.
#pragma once

#include "tools/common/output_file.h"
#include "tools/run/listener.h"

namespace mmi {

class junit_writer : public run_listener {
 public:
  explicit junit_writer(output_file* out) : out_(out) {}
  void run_ends(const run& r) override;

 private:
  output_file* out_;
};

}  // namespace mmi
