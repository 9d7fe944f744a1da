#include "tools/host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/shim/shim.h"

namespace mmi {

namespace {

constexpr int kMaxRounds = 200;                // a fork storm still ends
constexpr useconds_t kBetweenRoundsUs = 5000;  // lets a killed shell's child be re-parented to us

struct process_entry {
  pid_t parent;
  bool alive;   // neither a zombie nor dead
  bool marked;  // carries our mark
};

std::string g_mark;  // "MMI_HOST_RUN=<pid>", set once at start

// Whether the process's environment (as it was started) holds our mark.
bool carries_mark(long pid) {
  if (g_mark.empty()) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string environment;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    environment.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  // Entries are NUL-separated; the mark must be a whole entry.
  std::string entry = std::string(1, '\0') + g_mark + '\0';
  return ('\0' + environment + '\0').find(entry) != std::string::npos;
}

// pid -> parent and state, from each /proc/PID/stat.
std::map<pid_t, process_entry> process_table() {
  std::map<pid_t, process_entry> table;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return table;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    char line[1024];
    bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const char* close = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    // The kernel wrote these fields: no conversion error to report.
    if (close == nullptr ||
        std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) {  // NOLINT(cert-err34-c)
      continue;
    }
    table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent), state != 'Z' && state != 'X',
                                      false};
  }
  closedir(proc);
  return table;
}

std::vector<pid_t> live_descendants() {
  std::map<pid_t, process_entry> table = process_table();
  pid_t self = getpid();
  std::vector<pid_t> found;
  for (auto& [pid, entry] : table) {
    entry.marked = pid != self && entry.alive && carries_mark(pid);
    if (entry.marked) found.push_back(pid);
  }
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, entry] : table) children.emplace(entry.parent, pid);
  std::vector<pid_t> open{self};
  while (!open.empty()) {
    pid_t parent = open.back();
    open.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const process_entry& child = table[it->second];
      if (child.alive && !child.marked) found.push_back(it->second);
      open.push_back(it->second);  // a zombie's children are still ours to end
    }
  }
  return found;
}

}  // namespace

void mark_our_processes() {
  g_mark = std::string(kMarkVariable) + "=" + std::to_string(getpid());
  setenv(kMarkVariable, std::to_string(getpid()).c_str(), 1);
}

int end_descendants() {
  shim_host_scope ours;  // the pause between rounds is the machine's time, not the run's
  std::set<pid_t> ended;
  for (int round = 0; round < kMaxRounds; ++round) {
    std::vector<pid_t> found = live_descendants();
    if (found.empty()) break;
    for (pid_t pid : found) {
      if (kill(pid, SIGKILL) == 0) ended.insert(pid);
    }
    usleep(kBetweenRoundsUs);
  }
  return static_cast<int>(ended.size());
}

}  // namespace mmi
