// The storm: several storm-host processes at once, each sending its own
// random mix of requests of all three dispatchers to the module on a phone
// of its own while its button threads press pass and fail at random. Every
// reply sequence and every verdict a button did not overrule is checked in
// the host (storm_host.cpp); here the processes are started, bounded in
// time, and their figures added up and printed. On the real clock by
// design: the buttons press at random moments of the machine's time, and
// where those fall among the requests and workers is what the storm tries.
//
// Scale: MMI_STORM_PROCESSES (default 16) times MMI_STORM_REQUESTS
// (default 64) requests. A long run: MMI_STORM_PROCESSES=16
// MMI_STORM_REQUESTS=600 ctest --test-dir build -R Storm --timeout 3600
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_run.h"

namespace {

namespace fs = std::filesystem;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && static_cast<int>(std::strtol(value, nullptr, 10)) > 0
             ? static_cast<int>(std::strtol(value, nullptr, 10))
             : fallback;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "storm a=1 b=2 ..." into its numbers.
std::map<std::string, long> figures_of(const std::string& out) {
  std::map<std::string, long> figures;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("storm ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    for (std::string field; fields >> field;) {
      std::size_t equals = field.find('=');
      if (equals != std::string::npos)
        figures[field.substr(0, equals)] = std::strtol(field.c_str() + equals + 1, nullptr, 10);
    }
  }
  return figures;
}

struct storm_process {
  pid_t pid = -1;
  fs::path dir;
  int status = -1;
};

storm_process start(const fs::path& dir, unsigned seed, int requests, int deadline_s) {
  storm_process process;
  process.dir = dir;
  std::vector<std::string> args = {STORM_HOST_PATH,
                                   "--module",
                                   MMI_MODULE_PATH,
                                   "--tools",
                                   MMI_SIM_BIN_DIR,
                                   "--requests",
                                   std::to_string(requests),
                                   "--seed",
                                   std::to_string(seed),
                                   "--deadline-s",
                                   std::to_string(deadline_s),
                                   "--state",
                                   (dir / "phone").string()};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("MMI_", 0) != 0 && text.rfind("TMPDIR=", 0) != 0) env.push_back(text);
  }
  env.push_back("MMI_TRACE_FILE=" + (dir / "trace").string());
  env.push_back("TMPDIR=" + dir.string());
  std::vector<char*> argv;
  std::vector<char*> envp;
  argv.reserve(args.size() + 1);
  envp.reserve(env.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  for (std::string& entry : env) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&files, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: whatever commands it leaves behind end with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&process.pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0)
    process.pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return process;
}

TEST(Storm, ParallelHostsLoseNoReplyAndKeepEveryVerdict) {
  const int processes = env_int("MMI_STORM_PROCESSES", 16);
  const int requests = env_int("MMI_STORM_REQUESTS", 64);
  // A request takes 0.5 s at least and seldom over 2 s; the host stops by
  // itself at its deadline, and is killed a minute after that.
  const int deadline_s = 60 + 3 * requests;
  char pattern[] = "/tmp/mmi-storm-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path root = pattern;

  std::vector<storm_process> storm;
  for (int i = 0; i < processes; ++i) {
    fs::path dir = root / ("host" + std::to_string(i));
    fs::create_directories(dir);
    storm.push_back(start(dir, 1000 + static_cast<unsigned>(i), requests, deadline_s));
    ASSERT_GT(storm.back().pid, 0) << "cannot start " << STORM_HOST_PATH;
  }

  auto kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s + 60);
  for (std::size_t left = storm.size(); left > 0;) {
    for (storm_process& process : storm) {
      if (process.status != -1) continue;
      int status = 0;
      pid_t ended = waitpid(process.pid, &status, WNOHANG);
      if (ended == process.pid) {
        process.status = status;
        kill(-process.pid, SIGKILL);
        --left;
      } else if (std::chrono::steady_clock::now() > kill_at) {
        ADD_FAILURE() << "storm host " << process.dir << " did not end in time";
        kill(-process.pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::map<std::string, long> total;
  for (const storm_process& process : storm) {
    std::string out = read_file(process.dir / "out");
    std::string err = read_file(process.dir / "err");
    mmi_test::expect_no_sanitizer_report(err);
    EXPECT_TRUE(WIFEXITED(process.status) && WEXITSTATUS(process.status) == 0)
        << process.dir << " ended with status " << process.status << ":\n"
        << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    std::map<std::string, long> figures = figures_of(out);
    EXPECT_EQ(figures["requests"], requests) << out;
    EXPECT_EQ(figures["faults"], 0) << out;
    for (const auto& [name, value] : figures) total[name] += value;
  }
  // The checks have to have bitten: most verdicts checked, buttons pressed
  // during requests and between them, workers started and left running.
  EXPECT_GE(total["verdicts_checked"], total["requests"] / 4);
  EXPECT_GT(total["callbacks"], total["callbacks_between"]);
  EXPECT_GT(total["callbacks_between"], 0);
  EXPECT_GT(total["worker_threads"], 0);

  std::printf(
      "storm: %d processes, requests %ld, verdicts checked %ld, callbacks %ld (%ld between "
      "requests), worker threads started %ld, longest process %.1f s\n",
      processes, total["requests"], total["verdicts_checked"], total["callbacks"],
      total["callbacks_between"], total["worker_threads"], [&] {
        long longest = 0;
        for (const storm_process& process : storm)
          longest = std::max(longest, figures_of(read_file(process.dir / "out"))["elapsed_ms"]);
        return static_cast<double>(longest) / 1000.0;
      }());
  std::error_code ignored;
  if (!HasFailure()) fs::remove_all(root, ignored);
}

}  // namespace
