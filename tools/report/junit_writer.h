// The run as JUnit XML (--junit FILE), as CI dashboards read it: one test
// case per request, a failure with expected and received lines side by
// side, an error for a request that timed out, was interrupted or ended the
// process, skipped for those not run. Written again, whole, as each
// request ends (a file that can be rewritten from its start), so a station
// watching it sees each case as soon as its verdict is out; the last writing
// is the run's end.
#pragma once

#include <unistd.h>

#include <string>

#include "tools/run/listener.h"

namespace mmi {

class junit_writer : public run_listener {
 public:
  explicit junit_writer(int fd) : fd_(fd), rewritable_(lseek(fd, 0, SEEK_CUR) == 0) {}
  void request_ends(const run& r, const request& q) override;
  void request_corrected(const run& r, const request& q) override { request_ends(r, q); }
  void run_ends(const run& r) override;

 private:
  [[nodiscard]] static std::string document(const run& r, double total_ms);
  void rewrite(const std::string& text) const;

  int fd_;
  bool rewritable_;  // a file: rewritten from its start; else (a pipe) written once, at the end
};

}  // namespace mmi
