/*
 * Collects what the benchmark's child processes report and measures the library on disk. A
 * child_pipe goes to collect once: it drains the pipe, reaps the child and takes the descriptor
 * off the list of read ends that later children close.
 */
#include "bench/footprint_children.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "bench/processes.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"

namespace footprint {

std::vector<int> g_open_read_ends;

std::string collect(child_pipe child, int* exit_status) {
  std::string text;
  char block[4096];
  // Read to end of file before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t got; (got = read(child.read_fd, block, sizeof block)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  close(child.read_fd);
  // A later pipe may reuse this number; with a stale entry the next child could close its own
  // write end.
  g_open_read_ends.erase(
      std::remove(g_open_read_ends.begin(), g_open_read_ends.end(), child.read_fd),
      g_open_read_ends.end());
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

long file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

long stripped_size(const std::string& module_path, const std::string& strip) {
  std::string temp_error;  // why it could not be made
  std::string dir = mmi::make_temp_dir("mmi-strip", &temp_error);
  if (dir.empty()) return -1;
  std::string copy = dir + "/mmi_wifi.so";
  // strip rewrites its file in place, so it works on a copy.
  mmi_bench::write_file(copy, mmi::file_text(module_path));
  mmi_bench::child job;
  job.argv = {strip, "--strip-all", copy};
  long size = mmi_bench::run_child(job).exit_status == 0 ? file_size(copy) : -1;
  mmi::remove_tree(dir);
  return size;
}

}  // namespace footprint
