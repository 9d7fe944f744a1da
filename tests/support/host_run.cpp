#include "tests/support/host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "host_command.h"
#include "tools/common/record_escape.h"

extern char** environ;

namespace mmi_test {

namespace {

std::string temp_file(const char* role) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/mmi-" + role + "-XXXXXX";
  int fd = mkstemp(&pattern[0]);
  if (fd >= 0) close(fd);
  return pattern;
}

// A directory of its own for each run: a simulated phone started without
// --sim-state lives in the child's TMPDIR and goes when the run is over.
std::string temp_dir(const char* role) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/mmi-" + role + "-XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

void parse_reply_log(const std::string& text, host_result* run) {
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() != 3 || fields[0].size() != 1) {
      ADD_FAILURE() << "malformed reply log record: " << line;
      continue;
    }
    double ms = std::atof(fields[1].c_str());
    std::string value = mmi::unescape_field(fields[2]);
    switch (fields[0][0]) {
      case 'B': {
        request_record request;
        request.begin_ms = ms;
        std::istringstream words(value);
        for (std::string word; words >> word;) request.words.push_back(word);
        run->requests.push_back(request);
        break;
      }
      case 'R':
        if (run->requests.empty()) {
          ADD_FAILURE() << "reply outside a request: " << line;
        } else {
          run->requests.back().replies.push_back({ms, value});
        }
        break;
      case 'E':
        if (run->requests.empty()) {
          ADD_FAILURE() << "verdict outside a request: " << line;
        } else {
          run->requests.back().end_ms = ms;
          run->requests.back().verdict = std::atoi(value.c_str());
          run->requests.back().completed = true;
        }
        break;
      default: ADD_FAILURE() << "unknown reply log record: " << line;
    }
  }
}

// The child's environment: ours, with the invocation's entries put in.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || text.compare(0, key.size() + 1, key + "=") == 0;
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = mmi::split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> host_command() { return {std::begin(kHostCommand), std::end(kHostCommand)}; }

host_result run_host(const host_invocation& invocation) {
  host_result run;
  std::string reply_log = temp_file("replies");
  std::string trace_file = temp_file("trace");

  std::vector<std::string> argv = host_command();
  argv.push_back("--reply-log");
  argv.push_back(reply_log);
  argv.insert(argv.end(), invocation.args.begin(), invocation.args.end());
  std::vector<std::pair<std::string, std::string>> extra = invocation.env;
  extra.emplace_back("MMI_TRACE_FILE", trace_file);
  std::string scratch;
  bool tmpdir_given = false;
  for (const auto& entry : extra) tmpdir_given = tmpdir_given || entry.first == "TMPDIR";
  if (!tmpdir_given) {
    scratch = temp_dir("run");
    if (!scratch.empty()) extra.emplace_back("TMPDIR", scratch);
  }
  std::vector<std::string> env = child_environment(extra);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so a timeout also ends the commands it started.
    setpgid(0, 0);
    signal(SIGPIPE, invocation.start_with_sigpipe_ignored ? SIG_IGN : SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!invocation.cwd.empty() && chdir(invocation.cwd.c_str()) != 0) _exit(126);
    execvpe(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  setpgid(pid, pid);  // also from here, whichever runs first

  // Standard input goes in whole and is then closed; a broken pipe (the host
  // exited before reading it all) is not our failure.
  signal(SIGPIPE, SIG_IGN);
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  if (invocation.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }

  auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool exited = false;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  while (out_fd >= 0 || err_fd >= 0 || !exited) {
    // Something outside the process group still holds a pipe: give up on it.
    if (seconds_since(start) > invocation.timeout_seconds + 10) break;
    if (!exited) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        exited = true;
        // Commands the host left running still hold standard error open.
        kill(-pid, SIGKILL);
      }
    }
    if (!exited && seconds_since(start) > invocation.timeout_seconds) {
      kill(-pid, SIGKILL);
      run.timed_out = true;
      ADD_FAILURE() << "mmi-host did not end within " << invocation.timeout_seconds << " s";
      waitpid(pid, &status, 0);
      exited = true;
    }
    pollfd fds[3];
    int count = 0;
    for (int fd : {out_fd, err_fd}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    if (count == 0) {
      usleep(10000);
      continue;
    }
    poll(fds, static_cast<nfds_t>(count), 20);
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t written = write(in_fd, invocation.stdin_text.data() + fed, invocation.stdin_text.size() - fed);
        if (written > 0) fed += static_cast<std::size_t>(written);
        if (written < 0 || fed == invocation.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out_fd ? run.out : run.err;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }

  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  parse_reply_log(read_file(reply_log), &run);
  run.trace = parse_trace(read_file(trace_file));
  std::remove(reply_log.c_str());
  std::remove(trace_file.c_str());
  if (!scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  expect_no_sanitizer_report(run.err);
  return run;
}

std::vector<trace_entry> parse_trace(const std::string& text) {
  std::vector<trace_entry> starts;
  std::map<long, std::size_t> commands, threads;  // id: index in starts
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() != 8) {
      ADD_FAILURE() << "malformed trace record: " << line;
      continue;
    }
    trace_entry entry;
    entry.ms = std::atof(fields[0].c_str());
    entry.thread = fields[1];
    entry.call = fields[2];
    entry.text = mmi::unescape_field(fields[3]);
    entry.id = std::atol(fields[4].c_str());
    entry.thread_number = std::atoi(fields[5].c_str());
    entry.failed_on_purpose = fields[7] == "1";
    bool end = entry.call == "end", thread_end = entry.call == "thread-end";
    if (end || thread_end) {
      std::map<long, std::size_t>& started = end ? commands : threads;
      auto found = started.find(entry.id);
      if (found == started.end() || starts[found->second].ended) {
        ADD_FAILURE() << "trace end record without its start: " << line;
        continue;
      }
      trace_entry& start = starts[found->second];
      start.ended = true;
      start.end_ms = entry.ms;
      start.status = std::atoi(fields[6].c_str());
      continue;
    }
    if (entry.call != "system" && entry.call != "popen" && entry.call != "pthread_create") {
      ADD_FAILURE() << "unknown trace record: " << line;
      continue;
    }
    std::map<long, std::size_t>& ids = entry.call == "pthread_create" ? threads : commands;
    if (!ids.emplace(entry.id, starts.size()).second) ADD_FAILURE() << "trace id given twice: " << line;
    starts.push_back(entry);
  }
  return starts;
}

std::vector<trace_entry> commands(const host_result& run) {
  std::vector<trace_entry> found;
  for (const trace_entry& entry : run.trace) {
    if (entry.call == "system" || entry.call == "popen") found.push_back(entry);
  }
  return found;
}

std::vector<trace_entry> commands_during(const host_result& run, const request_record& request) {
  std::vector<trace_entry> found;
  for (const trace_entry& entry : commands(run)) {
    if (entry.ms >= request.begin_ms && (!request.completed || entry.ms <= request.end_ms)) found.push_back(entry);
  }
  return found;
}

std::string replies_text(const request_record& request) {
  std::string text;
  for (const reply& each : request.replies) text += each.text;
  return text;
}

void expect_no_sanitizer_report(const std::string& err) {
  for (const char* marker :
       {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    std::size_t at = err.find(marker);
    if (at != std::string::npos) {
      ADD_FAILURE() << "sanitizer report in mmi-host's standard error:\n" << err.substr(at, 4000);
      return;
    }
  }
}

}  // namespace mmi_test
