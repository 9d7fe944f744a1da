// The report (--report FILE): the run as JSON Lines (docs/run-records.md).
// A header, one record per request as it ends, a closing record; each is
// one line written with one write() as soon as it is complete, so a run
// killed with SIGKILL leaves valid lines for everything that finished. Each
// record carries the commands, command ends and threads the shim reported
// since the previous record.
#pragma once

#include <set>
#include <vector>

#include "common/output_file.h"
#include "tools/report/hung_command.h"
#include "tools/run/listener.h"

namespace mmi {

class jsonl_writer : public run_listener {
 public:
  explicit jsonl_writer(output_file* out) : out_(out) {}

  void run_starts(const run_state& r) override;
  void command_starts(const run_state&, const command& c) override;
  void command_ends(const run_state&, const command& c) override;
  void thread_starts(const run_state&, const thread_span& t) override;
  void thread_ends(const run_state&, const thread_span& t) override;
  void request_ends(const run_state& r, const request& q) override;
  // The request's record again, marked "corrected", replacing the first.
  void request_corrected(const run_state& r, const request& q) override { request_ends(r, q); }
  // Listed in the next record ("pauses"), as commands are.
  void pause_made(const run_state& r, const pause_span& made) override;
  void run_ends(const run_state& r) override;

 private:
  template <typename Record>
  void write_record(Record* record);

  output_file* out_;
  // Since the previous record, in the order the shim told of them: what
  // started (as it stands now) and the ends of what a record listed before.
  std::vector<command> new_commands_;
  std::vector<command> ended_commands_;
  std::vector<thread_span> new_threads_;
  std::vector<thread_span> ended_threads_;
  // Listed in a record and not yet ended: only their ends are still to come.
  std::set<long> open_commands_;
  std::set<long> open_threads_;
  std::vector<pause_span> pauses_;
  running_commands running_;  // for the command a timeout hung in
};

}  // namespace mmi
