// Child processes for the benchmark drivers: run one to its end with its
// output thrown away, and tell how long it took. The clock, reading a file
// and temporary directories are common/'s (clock.h, whole_file.h,
// temp_dir.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mmi_bench {

struct child {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours, or replacing
  std::string cwd;                                       // empty: ours
  std::string output;  // file for stdout and stderr; empty: /dev/null
};

struct child_result {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;
  double start_ms = 0;  // mmi::monotonic_ms() before the fork
  double wall_ms = 0;   // from before the fork to after the wait
};

child_result run_child(const child& job);

bool write_file(const std::string& path, const std::string& text);

// Machine description for the report header: date, core count, CPU, kernel.
std::string machine_summary();

}  // namespace mmi_bench
