// mmi-host's notes on standard error, for the person at the station: a
// request that got no reply, replies that are not as the script expects
// (expected and received side by side), how a request that did not finish
// ended (a timeout with the command it hung in), the requests not run,
// with --verdicts one line per request, and after the last request the
// summary line, the requests that failed each with its first reason, and
// the result line, green when all passed, red otherwise:
//   mmi-host: 22 requests: 20 passed, 2 failed, 0 not run; 4.1 s
//   mmi-host: failed:
//   mmi-host:   line 18: rx 36 report: measurement rx_good: 3 packets is ...
//   mmi-host:   line 20: per: timed out after 5 s in iwpriv wlan0 get_rxpktcnt
//   mmi-host: ==== 20 passed, 2 failed in 4.1 s ====
#pragma once

#include <string>
#include <vector>

#include "tools/report/hung_command.h"
#include "tools/run/listener.h"

namespace mmi {

class notes_writer : public run_listener {
 public:
  // coloured: failures and the differing rows of a table in red, the
  // result line green or red (ANSI).
  notes_writer(bool verdict_lines, bool coloured)
      : verdict_lines_(verdict_lines), coloured_(coloured) {}

  void command_starts(const run_state&, const command& c) override { running_.started(c); }
  void command_ends(const run_state&, const command& c) override { running_.ended(c); }
  void run_ending(const run_state& r) override;
  void request_ends(const run_state& r, const request& q) override;
  void request_corrected(const run_state& r, const request& q) override;
  void run_ends(const run_state& r) override;

 private:
  // A request that failed, as the recap names it.
  struct failed_request {
    int index = 0;
    int round = 0;
    std::string line;  // "line 18: rx 36 report: its first reason"
  };

  void note(const run_state& r, const request& q);
  void keep_for_recap(const run_state& r, const request& q);
  void verdict_line(const request& q) const;
  void result_line(const run_state& r) const;
  void say(const std::string& line, bool failure = false) const;
  [[nodiscard]] std::string painted(const std::string& text, const char* colour) const;
  [[nodiscard]] std::string painted(const std::string& text) const;
  void expectation_table(const std::string& name, const request& q) const;

  bool verdict_lines_;
  bool coloured_;
  running_commands running_;
  std::vector<failed_request> failed_;  // in the order they ended
};

}  // namespace mmi
