// The run as JUnit XML (--junit FILE), as CI dashboards read it: one test
// case per request, a failure with expected and received lines side by
// side, an error for a request that timed out, was interrupted or ended the
// process, skipped for those not run. Written again, whole, as each
// request ends (a file that can be rewritten from its start), so a station
// watching it sees each case as soon as its verdict is out; the last writing
// is the run's end.
#pragma once

#include <string>

#include "tools/common/output_file.h"
#include "tools/run/listener.h"

namespace mmi {

class junit_writer : public run_listener {
 public:
  explicit junit_writer(output_file* out) : out_(out), rewritable_(out->rewritable()) {}
  void request_ends(const run& r, const request& q) override;
  void request_corrected(const run& r, const request& q) override { request_ends(r, q); }
  void run_ends(const run& r) override;

 private:
  [[nodiscard]] static std::string document(const run& r, double total_ms);

  output_file* out_;
  bool rewritable_;  // a file: rewritten from its start; else (a pipe) written once, at the end
};

}  // namespace mmi
