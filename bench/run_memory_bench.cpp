// mmi-bench-run-memory: what a long run costs mmi-host in memory, request
// after request, through the run's core and the listeners that write the
// outputs, fed in process. 10^6 real requests would take days (each pauses
// 500 ms in the module); the core and its listeners cannot tell a fed
// request from a real one: the same events in the same order, with the
// texts of a WCN factory run (replies, expectation lines, three command
// lines a request, a worker thread every tenth).
//
// Each row runs in a child process of its own, so that its peak resident
// size (VmHWM) is its own: the figure is that peak minus the resident size
// once the outputs are open and the run has begun. The outputs go to
// /dev/null (the JUnit file, which is rewritten whole, to a scratch file),
// so what is measured is what the program keeps, not what a disk takes.
//
//   mmi-bench-run-memory [--quick] [--markdown]
//
// --quick runs each row with fewer requests, to show it still runs; the
// figures are then not the ones the README gives. Nothing is judged: the
// program prints its table and exits 0 unless a row could not run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/host_stderr.h"
#include "common/output_file.h"
#include "tools/report/jsonl_writer.h"
#include "tools/report/junit_writer.h"
#include "tools/report/notes_writer.h"
#include "tools/report/reply_log.h"
#include "tools/report/timeline_writer.h"
#include "tools/run/run_core.h"
#include "tools/run/run_recorder.h"

namespace {

// The outputs a row asks for.
enum output : unsigned {
  kNotes = 1,  // always there in mmi-host: the notes and the summary
  kReport = 2,
  kReplyLog = 4,
  kJunit = 8,
  kKept = 16,         // the whole run kept, as the picture keeps it, and nothing written
  kTraceEvents = 32,  // the trace-event file
  kPicture = 64,      // the picture
};

struct row {
  const char* name;
  unsigned outputs;
  long requests;
  long quick_requests;
};

// clang-format off
const row kRows[] = {
  {"notes",                            kNotes,                                     1000000, 20000},
  {"notes, report, reply log",         kNotes | kReport | kReplyLog,               1000000, 20000},
  {"notes, report, --trace-events",    kNotes | kReport | kTraceEvents,             100000,  5000},
  {"notes, report, --timeline",        kNotes | kReport | kPicture,                  10000,  2000},
  {"notes, report, --junit",           kNotes | kReport | kJunit,                    10000,  2000},
  {"the whole run kept, nothing drawn", kNotes | kKept,                             100000,  5000},
};
// clang-format on

// What a request of the fed run says and does, after a WCN factory run.
struct fed_request {
  const char* text;
  std::vector<const char*> expected;
  std::vector<const char*> replies;
  std::vector<const char*> commands;
};

// clang-format off
// A throw while it is built ends the program before it measures anything.
const fed_request kFed[] = {  // NOLINT(cert-err58-cpp)
  {"tx 11n 36 ht20", {"> WIFI tx 11n 36 ht20 success!", "= pass"}, {"WIFI tx 11n 36 ht20 success!\n"},
   {"iwpriv wlan0 set_channel 36", "iwpriv wlan0 set_txrate 7", "iwpriv wlan0 tx 1"}},
  {"rx 36 report", {"~ wifi rx report: good [0-9]+ bad [0-9]+", "@ rx_good  good ([0-9]+)  >= 900  packets"},
   {"wifi rx report: good 981 bad 19\n"},
   {"iwpriv wlan0 get_rxpktcnt", "iwpriv wlan0 rx 0", "iwconfig wlan0"}},
  {"state", {}, {"wifi state: testmode\n", "wifi scan ap count: 6\n"},
   {"cat /sys/module/wlan/parameters/con_mode", "iwlist wlan0 scan", "ifconfig wlan0"}},
};
// clang-format on

mmi::request_plan plan_of(const fed_request& fed, int line) {
  mmi::request_plan plan;
  plan.line = line;
  plan.text = fed.text;
  plan.words = {fed.text};
  for (const char* expectation : fed.expected) {
    std::string error;
    if (!mmi::add_expectation(expectation, &plan.expected, &error)) {
      std::fprintf(stderr, "mmi-bench-run-memory: %s: %s\n", expectation, error.c_str());
      std::exit(1);
    }
  }
  return plan;
}

// The process's resident size now and at its peak, in KiB.
struct resident {
  long now = 0;
  long peak = 0;
};
resident resident_size() {
  resident sizes;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) sizes.now = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmHWM:", 0) == 0) sizes.peak = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return sizes;
}

int open_or_die(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

// One row, in this (child) process: the growth of the peak in KiB.
long measure(const row& measured, long requests, const std::string& scratch) {
  mmi::set_host_stderr(open_or_die("/dev/null"));
  mmi::run_setup setup;
  setup.module_path = "/fed/mmi_wifi.so";
  setup.script = "fed.txt";
  setup.script_file = "fed.txt";
  mmi::run_core core(setup);
  std::vector<std::unique_ptr<mmi::output_file>> files;
  std::vector<std::unique_ptr<mmi::run_listener>> listeners;
  auto file = [&](const std::string& path, const char* what) {
    files.push_back(std::make_unique<mmi::output_file>(open_or_die(path), what, path));
    return files.back().get();
  };
  if ((measured.outputs & kReport) != 0)
    listeners.push_back(std::make_unique<mmi::jsonl_writer>(file("/dev/null", "report")));
  listeners.push_back(std::make_unique<mmi::notes_writer>(false, false));
  if ((measured.outputs & kJunit) != 0)
    listeners.push_back(
        std::make_unique<mmi::junit_writer>(file(scratch + "/junit.xml", "JUnit file")));
  if ((measured.outputs & (kPicture | kTraceEvents)) != 0) {
    mmi::output_file* picture =
        (measured.outputs & kPicture) != 0 ? file("/dev/null", "timeline") : nullptr;
    mmi::output_file* trace =
        (measured.outputs & kTraceEvents) != 0 ? file("/dev/null", "trace-event file") : nullptr;
    listeners.push_back(std::make_unique<mmi::timeline_writer>(picture, trace));
  }
  if ((measured.outputs & kKept) != 0) listeners.push_back(std::make_unique<mmi::run_recorder>());
  if ((measured.outputs & kReplyLog) != 0)
    listeners.push_back(std::make_unique<mmi::reply_log>(file("/dev/null", "reply log")));
  for (const auto& listener : listeners) core.add_listener(listener.get());

  std::vector<mmi::request_plan> plans;
  for (const fed_request& fed : kFed) plans.push_back(plan_of(fed, 0));
  double ms = 1000;
  core.begin(ms, "2026-12-25T04:00:00.000Z");
  long before = resident_size().now;
  long command_id = 0;
  long thread_id = 0;
  for (long n = 0; n < requests; ++n) {
    const fed_request& fed = kFed[n % (sizeof kFed / sizeof kFed[0])];
    mmi::request_plan plan = plans[n % plans.size()];
    plan.line = static_cast<int>(n + 1);
    core.request_begins(plan, ms, "2026-12-25T04:00:00.000Z");
    long worker = 0;
    if (n % 10 == 0) {
      worker = ++thread_id;
      core.thread_starts(worker, ms + 1, false);
    }
    for (const char* text : fed.commands) {
      mmi::command started;
      started.id = ++command_id;
      started.thread = static_cast<int>(worker);
      started.call = "system";
      started.text = text;
      started.start_ms = ms += 2;
      core.command_starts(started);
      core.command_ends(started.id, ms += 30, 0);
    }
    if (worker != 0) core.thread_ends(worker, ms += 1);
    for (const char* text : fed.replies) core.reply_arrives(text, ms += 1);
    core.request_returned(0, ms += 500);
    core.expectations_read(plan.expected);
    core.request_done();
  }
  core.claim_ending();
  core.record_ending(mmi::ending::completed, 0, 0, {}, ms);
  core.finish(ms);
  return resident_size().peak - before;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool markdown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--markdown") == 0) {
      markdown = true;
    } else {
      std::fprintf(stderr, "usage: mmi-bench-run-memory [--quick] [--markdown]\n");
      return 2;
    }
  }
  char scratch_template[] = "/tmp/mmi-bench-run-memory.XXXXXX";
  const char* scratch = mkdtemp(scratch_template);
  if (scratch == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const char* head = markdown
                         ? "| outputs | requests | peak above the start | per request | time |\n"
                           "|---|---:|---:|---:|---:|\n"
                         : "%-36s %10s %14s %12s %9s\n";
  if (markdown) {
    std::fputs(head, stdout);  // NOLINT: a table head, no format
  } else {
    std::printf(head, "outputs", "requests", "peak +KiB", "B/request", "seconds");
  }
  int status = 0;
  for (const row& each : kRows) {
    long requests = quick ? each.quick_requests : each.requests;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    std::fflush(stdout);
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      long grown = measure(each, requests, scratch);
      dprintf(pipe_fds[1], "%ld\n", grown);
      _exit(0);
    }
    close(pipe_fds[1]);
    char reply[64] = {};
    ssize_t got = read(pipe_fds[0], reply, sizeof reply - 1);
    close(pipe_fds[0]);
    int child_status = 0;
    waitpid(child, &child_status, 0);
    if (got <= 0 || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
      std::printf("%s: did not run\n", each.name);
      status = 1;
      continue;
    }
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &ended);
    double seconds = static_cast<double>(ended.tv_sec - started.tv_sec) +
                     static_cast<double>(ended.tv_nsec - started.tv_nsec) / 1e9;
    long grown_kib = std::strtol(reply, nullptr, 10);
    double per_request = static_cast<double>(grown_kib) * 1024.0 / static_cast<double>(requests);
    if (markdown) {
      std::printf("| %s | %ld | %.1f MiB | %.0f B | %.1f s |\n", each.name, requests,
                  static_cast<double>(grown_kib) / 1024.0, per_request, seconds);
    } else {
      std::printf("%-36s %10ld %14ld %12.0f %9.1f\n", each.name, requests, grown_kib, per_request,
                  seconds);
    }
  }
  std::string junit = std::string(scratch) + "/junit.xml";
  unlink(junit.c_str());
  rmdir(scratch);
  return status;
}
