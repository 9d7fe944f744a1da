/*
 * Runs one dispatcher through its request cycle and reports what that cost the process. run_phase
 * starts a simulated phone, loads the module, notes the code ranges, warms up with one uncounted
 * cycle and then repeats the cycle with counting on, taking snapshots between these steps.
 * Requests go one at a time through one_request, which switches the shared counters on and off.
 * The report is built as text and written to the pipe in one go at the end, or replaced by a
 * single error line when the setup fails.
 */
#include "bench/footprint_phase.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bench/footprint_counting.h"
#include "bench/footprint_snapshot.h"
#include "common/clock.h"
#include "common/write_all.h"
#include "host/libmmi.h"
#include "sim/session.h"

namespace footprint {

// clang-format off
// A throw while it is built ends the program before it measures anything.
const phase kPhases[3] = {  // NOLINT(cert-err58-cpp)
  {"wcn (entry)", nullptr, "wcn",
   {"on", "state", "connect 2.4G", "disconnect", "setband auto", "testmode on", "tx 11n 36 ht20",
    "tx 11b 1", "rx 36 on", "rx 36 report", "tx off", "nst on", "testmode off", "off"}},
  {"bcm (bcmtest)", "_Z7bcmtestv", "bcm",
   {"on", "nst on", "nst on", "state", "testmode on", "tx 11b 1", "tx 11n 7", "rx 7 on", "rx 7 report",
    "tx off", "testmode off", "off"}},
  {"ath (athtest)", "_Z7athtestv", "ath",
   {"testmode on", "tx 11b 1", "rx 1 on", "rx 1 report", "tx off", "nst on", "testmode off", "on",
    "tx 11g 7", "rx 7 on", "state", "off"}},
};
// clang-format on

namespace {

using mmi::write_all;

// Atomic, so that replies sent from different threads are all counted.
std::atomic<long> g_failure_replies{0};

// The text comes with a length, so the search is bounded by it and needs no terminating null. A
// reply counts once however often it says "failed".
void count_reply(const char* text, std::size_t length, void*) {
  if (memmem(text, length, "failed", 6) != nullptr) g_failure_replies.fetch_add(1);
}

// Splits at white space: "tx 11n 36 ht20" becomes four words.
std::vector<std::string> words_of(const char* request) {
  std::vector<std::string> words;
  std::istringstream in(request);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Seven tab-separated fields, the number the parent insists on. Five longs of at most 20
// characters, with the tabs and the longest label, come to about 122 characters, so 160 hold the
// line.
std::string snapshot_line(const char* label, const snapshot& s) {
  char line[160];
  std::snprintf(line, sizeof line, "snapshot\t%s\t%ld\t%ld\t%ld\t%ld\t%ld", label, s.rss_kb,
                s.vm_kb, s.threads, s.fds, s.heap_bytes);
  return line;
}

}  // namespace

void run_phase(const phase& p, const std::string& module_path, const std::string& tools,
               int requests, int out, const std::string& err_path) {
  // What the module and its commands print is not the report; standard
  // error is kept in a file that the parent reads for sanitizer reports.
  int null_fd = open("/dev/null", O_RDWR);
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    close(null_fd);
  }
  if (err_fd >= 0) {
    dup2(err_fd, 2);
    close(err_fd);
  }
  settle_runtime_threads();
  std::string report;
  std::string error;
  sim::phone_session phone;  // a temporary phone, only for this count: gone at return
  if (!phone.start("", tools, {std::string("chip=") + p.chip}, &error)) {
    report = "error\tcannot start the simulated phone: " + error + "\n";
    write_all(out, report);
    return;
  }
  // Taken with the phone already running, so that its cost is in every snapshot and the step to
  // "loaded" is the module's own.
  snapshot unloaded = take_snapshot();
  mmi_module* module = libmmi::load_module(module_path.c_str(), &error);
  if (module == nullptr) {
    report = "error\t" + error + "\n";
    write_all(out, report);
    return;
  }
  // Only now is the module among the loaded libraries that this visits.
  dl_iterate_phdr(note_code_ranges, nullptr);
  using dispatcher = int (*)();
  dispatcher call = nullptr;
  if (p.dispatcher != nullptr) {
    // RTLD_NOLOAD yields a handle to the copy libmmi has already loaded and never loads another.
    void* library = dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    call =
        library != nullptr ? reinterpret_cast<dispatcher>(dlsym(library, p.dispatcher)) : nullptr;
  }
  libmmi::set_reply_sink(count_reply, nullptr);
  snapshot loaded = take_snapshot();

  // Set up every request record before counting: setting one is the host's
  // work and allocates.
  auto one_request = [&](int kind, bool counted) {
    libmmi::set_request(module, words_of(p.cycle[kind]));
    // The kind is set before counting starts, or the first allocations would go to the previous
    // request's kind.
    g_kind.store(kind);
    g_counting.store(counted);
    int verdict = call != nullptr ? call() : libmmi::call_entry(module);
    g_counting.store(false);
    return verdict;
  };
  {
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder before anything is counted
  }
  const int kinds = static_cast<int>(p.cycle.size());
  if (kinds == 0) {  // a phase with no requests would divide by zero below
    report = "error\tphase " + std::string(p.name) + " has no requests\n";
    write_all(out, report);
    return;
  }
  // First-use costs, such as buffers that are set up once, fall into this cycle and stay out of
  // the counts.
  for (int kind = 0; kind < kinds; ++kind) one_request(kind, false);
  bool quiet_before = wait_for_workers(10000);
  // Reads the warm-up's failures and zeroes the counter in one step. The workers are waited for
  // first, so that their late replies do not land in the measured run.
  long failures_warm = g_failure_replies.exchange(0);
  snapshot before = take_snapshot();

  std::vector<long> runs(kinds, 0);
  long failed_verdicts = 0;
  double started = mmi::monotonic_ms();
  snapshot half;
  for (int i = 0; i < requests; ++i) {
    // With 31 requests this comes after 15 and leaves 16, the total - total / 2 that the parent
    // prints. With one request it comes before that request.
    if (i == requests / 2) {
      // The wait stands on the left so that it runs even if an earlier one had failed.
      quiet_before = wait_for_workers(10000) && quiet_before;
      half = take_snapshot();
    }
    // Kinds are positions in the cycle, so a text listed twice has two counters. 1000 requests
    // over 14 kinds make 71 full cycles and 6 more: the first six kinds run 72 times, the others
    // 71. The parent divides by these runs.
    int kind = i % kinds;
    ++runs[kind];
    if (one_request(kind, true) != 0) ++failed_verdicts;
  }
  // Includes the wait and the snapshot at the halfway point, but not the final wait.
  double elapsed = mmi::monotonic_ms() - started;
  bool quiet_after = wait_for_workers(10000);
  snapshot after = take_snapshot();

  std::ostringstream lines;
  // The parent picks fields by position and expects eight here and in each "kind" line, so a
  // change of order or number has to be made on both sides. The flag prints as 1 or 0.
  lines << "phase\t" << p.name << "\t" << requests << "\t" << elapsed << "\t"
        << (quiet_before && quiet_after) << "\t" << failed_verdicts << "\t"
        << g_failure_replies.load() << "\t" << failures_warm << "\n";
  lines << snapshot_line("unloaded", unloaded) << "\n"
        << snapshot_line("loaded", loaded) << "\n"
        << snapshot_line("before", before) << "\n"
        << snapshot_line("half", half) << "\n"
        << snapshot_line("after", after) << "\n";
  for (int kind = 0; kind < kinds; ++kind) {
    const kind_counters& c = g_counts[kind];
    lines << "kind\t" << p.cycle[kind] << "\t" << runs[kind] << "\t" << c.module.load() << "\t"
          << c.via_runtime.load() << "\t" << c.host.load() << "\t" << c.module_bytes.load() << "\t"
          << c.via_runtime_bytes.load() << "\n";
  }
  report = lines.str();
  write_all(out, report);
}

}  // namespace footprint
