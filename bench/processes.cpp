/*
 * Runs a child to its end by fork, exec and wait, timing the whole span, and supplies a file
 * writer and a one-line machine description. The argument and environment arrays are built before
 * the clock starts, so preparing them is not part of the measured time.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/clock.h"
#include "common/whole_file.h"

namespace mmi_bench {

child_result run_child(const child& job) {
  // Everything the child needs is prepared before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> argv;
  // These pointers borrow the strings of job, which must stay unchanged until the exec.
  for (const std::string& arg : job.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    // The "=" is part of the comparison: key PATH replaces "PATH=/bin" but leaves "PATHS=1" alone.
    for (const auto& [key, value] : job.env)
      replaced = replaced || text.compare(0, key.size() + 1, key + "=") == 0;
    if (!replaced) env_text.push_back(text);
  }
  for (const auto& [key, value] : job.env)
    env_text.push_back(std::string(key).append("=").append(value));
  std::vector<char*> envp;
  envp.reserve(env_text.size());
  // Pointers are taken only once env_text is complete, since its growth could move the strings.
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string output = job.output.empty() ? "/dev/null" : job.output;

  child_result result;
  double start = mmi::monotonic_ms();
  result.start_ms = start;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Failures before the exec end the child with 126, a failed exec with 127; the caller sees
    // either as an ordinary exit_status.
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!job.cwd.empty() && chdir(job.cwd.c_str()) != 0) _exit(126);
    // The program is looked up along the parent's PATH; a PATH in job.env only reaches the program
    // once it runs.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Without a child the result keeps exit_status -1 and wall_ms 0.
  if (pid < 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.wall_ms = mmi::monotonic_ms() - start;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

std::string machine_summary() {
  char date[32] = "?";
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
  std::string cpu = "?";
  std::istringstream info(mmi::file_text("/proc/cpuinfo"));
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, 10, "model name") == 0) {
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) cpu = line.substr(colon + 2);
      break;
    }
  }
  utsname host{};
  std::string kernel = uname(&host) == 0 ? std::string(host.sysname) + " " + host.release : "?";
  // Other work on the machine shows in the tools' run times: say how busy it was.
  std::string load = mmi::file_text("/proc/loadavg");
  // Keeps the first figure only: "0.52 0.58 0.59" becomes "0.52".
  if (std::size_t blank = load.find(' '); blank != std::string::npos) load.resize(blank);
  return std::string(date) + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         " cores online (" + cpu + "), " + kernel + ", load average " + (load.empty() ? "?" : load);
}

}  // namespace mmi_bench
