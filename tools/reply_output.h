// Where mmi-host sends replies: verbatim to its private copy of standard
// output, and, with --reply-log, into a record that tests read:
//   B\t<ms>\t<request words>     a request begins (words joined by blanks)
//   R\t<ms>\t<reply text>        one reply, as the module sent it
//   E\t<ms>\t<verdict>           the request returned its verdict
// <ms> is CLOCK_MONOTONIC in milliseconds with decimals, the clock of the
// command trace; texts are escaped as in tools/record_escape.h. Each record
// is one write(), so nothing is lost when the module ends the process.
//
// A reply that standard output does not take (a full disk, a closed reader)
// is not lost in silence: the run record hears of it and ends the run. A
// full non-blocking standard output is waited for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/write_all.h"

namespace mmi_cli {

class run_record;

class reply_output {
 public:
  explicit reply_output(int reply_fd, run_record* run = nullptr) : reply_fd_(reply_fd), run_(run) {}

  // Opens (truncates) the record file. False with a reason in *error.
  bool open_log(const std::string& path, std::string* error);

  void request_begins(const std::vector<std::string>& words);
  void request_ends(int verdict);

  // A host reply sink (mmi_host::reply_sink) with this object as context.
  static void sink(const char* text, std::size_t length, void* context);

 private:
  void log_record(char kind, const std::string& text);

  int reply_fd_;
  run_record* run_;
  int log_fd_ = -1;
};

using mmi_io::write_all;

}  // namespace mmi_cli
