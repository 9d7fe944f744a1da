// The report (--report FILE): the run as JSON Lines (docs/run-records.md).
// A header, one record per request as it ends, a closing record; each is
// one line written with one write() as soon as it is complete, so a run
// killed with SIGKILL leaves valid lines for everything that finished. Each
// record carries the commands, command ends and threads the shim reported
// since the previous record.
#pragma once

#include <set>
#include <vector>

#include "tools/common/output_file.h"
#include "tools/run/listener.h"

namespace mmi {

class jsonl_writer : public run_listener {
 public:
  explicit jsonl_writer(output_file* out) : out_(out) {}

  void run_starts(const run& r) override;
  void command_starts(const run&, const command& c) override { new_commands_.push_back(c.id); }
  void command_ends(const run&, const command& c) override { ended_commands_.push_back(c.id); }
  void thread_starts(const run&, const thread_span& t) override { new_threads_.push_back(t.id); }
  void thread_ends(const run&, const thread_span& t) override { ended_threads_.push_back(t.id); }
  void request_ends(const run& r, const request& q) override;
  // The request's record again, marked "corrected", replacing the first.
  void request_corrected(const run& r, const request& q) override { request_ends(r, q); }
  // Listed in the next record ("pauses"), as commands are.
  void pause_made(const run& r, const pause_span& made) override;
  void run_ends(const run& r) override;

 private:
  template <typename Record>
  void write_record(const run& r, Record* record);

  output_file* out_;
  // Since the previous record, in the order the shim told of them.
  std::vector<long> new_commands_;
  std::vector<long> ended_commands_;
  std::vector<long> new_threads_;
  std::vector<long> ended_threads_;
  std::vector<pause_span> pauses_;
  std::set<long> listed_commands_;  // in a record already
  std::set<long> listed_threads_;
};

}  // namespace mmi
