// The reply log (--reply-log FILE): every request, reply and verdict, one
// record a line, for tests:
//   B\t<ms>\t<request words>     a request begins (words joined by blanks)
//   R\t<ms>\t<reply text>        one reply, as the module sent it
//   E\t<ms>\t<verdict>           the request returned its verdict
// <ms> is CLOCK_MONOTONIC in milliseconds with decimals, the clock of the
// command trace; texts are escaped as in common/record_escape.h. Each
// record is one write(), so nothing is lost when the module ends the
// process.
#pragma once

#include <string>

#include "common/output_file.h"
#include "tools/run/listener.h"

namespace mmi {

class reply_log : public run_listener {
 public:
  explicit reply_log(output_file* out) : out_(out) {}

  void request_starts(const run_state&, const request& q) override {
    write_record('B', q.start_ms.value_or(0), q.plan.text);
  }
  void reply(const run_state&, const request*, const mmi::reply& sent) override {
    write_record('R', sent.ms, sent.text);
  }
  void request_returned(const run_state&, const request& q) override {
    write_record('E', q.end_ms.value_or(0), std::to_string(q.verdict.value_or(0)));
  }

 private:
  void write_record(char kind, double ms, const std::string& text);

  output_file* out_;
};

}  // namespace mmi
