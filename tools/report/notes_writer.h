// mmi-host's notes on standard error, for the person at the station: a
// request that got no reply, replies that are not as the script expects
// (expected and received side by side), how a request that did not finish
// ended, the requests not run, with --verdicts one line per request, and
// after the last request the summary line:
//   mmi-host: 43 requests: 43 passed, 0 failed, 0 not run; 26.3 s
#pragma once

#include "tools/run/listener.h"

namespace mmi {

class notes_writer : public run_listener {
 public:
  // coloured: failures and the differing rows of a table in red (ANSI).
  notes_writer(bool verdict_lines, bool coloured)
      : verdict_lines_(verdict_lines), coloured_(coloured) {}

  void run_ending(const run_state& r) override;
  void request_ends(const run_state& r, const request& q) override;
  void request_corrected(const run_state& r, const request& q) override;
  void run_ends(const run_state& r) override;

 private:
  void verdict_line(const request& q) const;
  void say(const std::string& line, bool failure = false) const;
  [[nodiscard]] std::string painted(const std::string& text) const;
  void expectation_table(const std::string& name, const request& q) const;

  bool verdict_lines_;
  bool coloured_;
};

}  // namespace mmi
