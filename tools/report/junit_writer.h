// The run as JUnit XML (--junit FILE), as CI dashboards read it: one test
// case per request, a failure with expected and received lines side by
// side, an error for a request that timed out, was interrupted or ended the
// process, skipped for those not run. Written again, whole, as each
// request ends (a file that can be rewritten from its start), so a station
// watching it sees each case as soon as its verdict is out; the last writing
// is the run's end.
//
// It keeps its own copy of the run, compact: each case's XML as it stands,
// and whole only the cases that may still change (the last one, which
// later lines may judge again, and those whose commands still run).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "tools/report/hung_command.h"
#include "tools/run/listener.h"

namespace mmi {

class junit_writer : public run_listener {
 public:
  explicit junit_writer(output_file* out) : out_(out), rewritable_(out->rewritable()) {}
  void command_starts(const run_state& r, const command& c) override;
  void command_ends(const run_state& r, const command& c) override;
  void request_ends(const run_state& r, const request& q) override;
  void request_corrected(const run_state& r, const request& q) override;
  void request_judged_again(const run_state& r, const request& q) override { judged_again(r, q); }
  void run_ends(const run_state& r) override;

 private:
  // A case that may still change, with what it is written from.
  struct live_case {
    std::size_t at = 0;  // in cases_
    std::string name;
    request q;
    std::vector<command> commands;       // in the order the request started them
    int running = 0;                     // of those, not ended
    std::string earlier_attempts;        // under a retry line: the attempts before q
    std::optional<std::string> hung_in;  // a timeout's command still running
  };

  void render(const run_state& r, const live_case& shown);
  void judged_again(const run_state& r, const request& q);
  // closing: the run's end, whose ending and exit status it then states.
  [[nodiscard]] std::string document(const run_state& r, double total_ms,
                                     bool closing = false) const;

  output_file* out_;
  bool rewritable_;  // a file: rewritten from its start; else (a pipe) written once, at the end
  std::vector<std::string> cases_;                    // each test case's XML, in order
  std::map<std::pair<int, std::string>, int> seen_;   // occurrences by round and text: "#N" names
  running_commands running_;                          // for the command a timeout hung in
  std::unordered_map<long, command> unplaced_;        // started since the last case was decided
  std::map<std::size_t, live_case> live_;             // by place in cases_
  std::unordered_map<long, std::size_t> running_in_;  // a running command's case
  std::size_t last_ = 0;                              // the last case's place
};

}  // namespace mmi
