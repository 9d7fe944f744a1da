// The shim's records of the calls it sees, through shim_probe (a host and a
// module in one): every command's end and status, the threads' numbers,
// starts and ends, the ids, the observer against the trace file, and
// MMI_FAULT's refusals. (Which statuses tell of an interrupt is decided by
// the host: tests/host/wait_status_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/record_escape.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One probe run in three views. trace has one entry per call with its end folded in, while
// trace_lines keeps the records of the same file apart, so a finished command is one entry in the
// first and two lines in the second. events comes from a separate file that the probe writes just
// before it exits.
struct probe_result {
  int exit_status = -1;
  std::string out, err;
  std::vector<mmi_test::trace_entry> trace;  // starts, ends merged in
  std::vector<std::string> trace_lines;      // the file as written
  std::vector<std::string> events;           // what the observer got
};

using mmi_test::lines_of;
using mmi_test::read_file;

// Runs shim_probe with the steps, MMI_TRACE_FILE and the observer's file set
// and `env` added, none of the test's own MMI_ settings inherited.
probe_result run_probe(const std::vector<std::string>& steps, const mmi_test::env_list& env = {}) {
  mmi_test::scratch_dir dir;
  mmi_test::process_setup setup;
  // A cross build runs the probe under the same emulator as mmi-host.
  setup.argv = mmi_test::host_command();
  setup.argv.back() = SHIM_PROBE_PATH;
  setup.argv.insert(setup.argv.end(), steps.begin(), steps.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("MMI_", 0) == 0) setup.env_dropped.push_back(text.substr(0, text.find('=')));
  }
  setup.env = {{"MMI_TRACE_FILE", dir.path() + "/trace"},
               {"SHIM_PROBE_EVENTS", dir.path() + "/events"}};
  setup.env.insert(setup.env.end(), env.begin(), env.end());

  mmi_test::process_result ended = mmi_test::start_process(setup);
  probe_result result;
  result.exit_status = ended.exit_status;
  result.out = ended.out;
  result.err = ended.err;
  std::string trace = read_file(dir.path() + "/trace");
  result.trace = mmi_test::parse_trace(trace);
  result.trace_lines = lines_of(trace);
  result.events = lines_of(read_file(dir.path() + "/events"));
  return result;
}

// Returns copies in trace order, so index 0 is the first such call in the trace and the result
// does not depend on the run staying alive.
std::vector<mmi_test::trace_entry> calls_named(const probe_result& run, const std::string& call) {
  std::vector<mmi_test::trace_entry> found;
  for (const auto& entry : run.trace)
    if (entry.call == call) found.push_back(entry);
  return found;
}

// --- Ends and their statuses --------------------------------------------------------

TEST(ShimEnds, EveryCommandEndsWithTheStatusItsCallReturned) {
  struct row {
    const char* call;
    const char* command;
    int exit_code;  // -1: killed
    int signal;
  };
  // clang-format off
  const row rows[] = {
    {"system", "true",            0, 0},
    {"system", "exit 3",          3, 0},
    {"system", "kill -TERM $$",  -1, SIGTERM},
    {"popen",  "echo out",        0, 0},
    {"popen",  "echo out; exit 5", 5, 0},
    {"popen",  "kill -KILL $$",  -1, SIGKILL},
  };
  // clang-format on
  std::vector<std::string> steps;
  for (const row& r : rows) {
    steps.emplace_back(r.call);
    steps.emplace_back(r.command);
  }
  probe_result run = run_probe(steps);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.trace.size(), std::size(rows)) << run.err;
  std::vector<std::string> printed = lines_of(run.out);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    const mmi_test::trace_entry& entry = run.trace[i];
    SCOPED_TRACE(r.command);
    EXPECT_EQ(entry.call, r.call);
    EXPECT_EQ(entry.text, r.command);
    ASSERT_TRUE(entry.ended);
    EXPECT_GE(entry.end_ms, entry.ms);
    // The recorded status is what the module was handed back.
    EXPECT_EQ(printed[i], std::string(r.call) + " " + std::to_string(entry.status));
    if (r.signal == 0) {
      EXPECT_TRUE(WIFEXITED(entry.status));
      EXPECT_EQ(WEXITSTATUS(entry.status), r.exit_code);
    } else {
      EXPECT_TRUE(WIFSIGNALED(entry.status));
      EXPECT_EQ(WTERMSIG(entry.status), r.signal);
    }
  }
}

TEST(ShimEnds, CallsThatFailOnPurposeEndAtOnceFlagged) {
  probe_result run =
      run_probe({"system", "true", "system", "true", "popen", "echo out", "popen", "echo out"},
                {{"MMI_FAULT", "system=2,popen=1"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(lines_of(run.out),
              testing::IsSupersetOf({"system 0", "system -1", "popen -1", "popen 0"}));
  ASSERT_EQ(run.trace.size(), 4U);
  std::vector<bool> flagged;
  std::vector<bool> failed;
  for (const auto& entry : run.trace) {
    EXPECT_TRUE(entry.ended) << entry.text;
    flagged.push_back(entry.failed_on_purpose);
    failed.push_back(entry.status == -1);
  }
  EXPECT_THAT(flagged, ElementsAre(false, true, true, false));
  EXPECT_THAT(failed, ElementsAre(false, true, true, false));
}

TEST(ShimEnds, HumanTraceTellsHowEachCommandEnded) {
  probe_result run = run_probe({"system", "exit 3", "popen", "kill -TERM $$", "system", "true"},
                               {{"MMI_TRACE", "1"}, {"MMI_FAULT", "system=2"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::string> rests;
  for (const std::string& line : lines_of(run.err)) {
    std::size_t at = line.find(" ms  ");
    if (line.rfind("trace ", 0) == 0 && at != std::string::npos)
      rests.push_back(line.substr(at + 5));
  }
  const char* took = " after [0-9]+\\.[0-9] ms";
  EXPECT_THAT(
      rests,
      ElementsAre("request  system          \"exit 3\"",
                  MatchesRegex(std::string("request  system end      \"exit 3\"  exit 3") + took),
                  "request  popen           \"kill -TERM $$\"",
                  MatchesRegex(std::string("request  popen end       \"kill -TERM [$][$]\"  "
                                           "killed by signal 15") +
                               took),
                  "request  system          \"true\"  (failed on purpose: MMI_FAULT)"))
      << run.err;
}

TEST(ShimEnds, HostScopeCallsAreNotRecorded) {
  probe_result run = run_probe({"host", "true", "system", "exit 1", "host", "kill -INT $$"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.trace.size(), 1U);
  EXPECT_EQ(run.trace[0].text, "exit 1");
  EXPECT_EQ(run.trace[0].id, 1);
  EXPECT_EQ(run.events.size(), 2U);  // the observer hears of no host command either
}

// --- Threads and ids ------------------------------------------------------------

TEST(ShimThreads, NumberedWithStartsBeforeAndEndsAfterTheirCommands) {
  constexpr int kThreads = 4;
  probe_result run =
      run_probe({"system", "true", "threads", std::to_string(kThreads), "true", "system", "true"});
  ASSERT_EQ(run.exit_status, 0) << run.err;

  std::vector<mmi_test::trace_entry> starts = calls_named(run, "pthread_create");
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kThreads));
  std::map<long, const mmi_test::trace_entry*> by_number;
  for (const auto& start : starts) {
    EXPECT_EQ(start.thread_number, 0);  // created by the request thread
    EXPECT_EQ(start.thread, "request");
    ASSERT_TRUE(start.ended);
    EXPECT_EQ(start.status, 0);
    by_number[start.id] = &start;
  }
  ASSERT_EQ(by_number.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(by_number.begin()->first, 1);
  EXPECT_EQ(by_number.rbegin()->first, kThreads);

  // Each worker's three commands lie inside its start and end.
  std::map<int, int> per_thread;
  long last_id = 0;
  double last_ms = 0;
  for (const auto& entry : run.trace) {
    if (entry.call == "pthread_create") continue;
    SCOPED_TRACE(entry.id);
    // Ids are unique, from 1, and rise with the start times, across threads.
    EXPECT_EQ(entry.id, last_id + 1);
    EXPECT_GE(entry.ms, last_ms);
    last_id = entry.id;
    last_ms = entry.ms;
    ASSERT_TRUE(entry.ended);
    EXPECT_EQ(entry.status, 0);
    ++per_thread[entry.thread_number];
    if (entry.thread_number == 0) {
      EXPECT_EQ(entry.thread, "request");
      continue;
    }
    EXPECT_EQ(entry.thread, "worker");
    ASSERT_EQ(by_number.count(entry.thread_number), 1U);
    const mmi_test::trace_entry& thread = *by_number[entry.thread_number];
    EXPECT_GE(entry.ms, thread.ms);
    EXPECT_LE(entry.end_ms, thread.end_ms);
  }
  EXPECT_EQ(last_id, 2 + 3 * kThreads);
  EXPECT_EQ(per_thread[0], 2);
  for (int n = 1; n <= kThreads; ++n) EXPECT_EQ(per_thread[n], 3) << "thread " << n;
  // The file is in time order whatever thread wrote.
  for (std::size_t i = 1; i < run.trace_lines.size(); ++i)
    EXPECT_LE(std::strtod(run.trace_lines[i - 1].c_str(), nullptr),
              std::strtod(run.trace_lines[i].c_str(), nullptr));
}

TEST(ShimThreads, AThreadThatFailsOnPurposeHasANumberAndNoEnd) {
  probe_result run = run_probe({"threads", "3", "true"}, {{"MMI_FAULT", "pthread_create=2"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("threads 2 Resource temporarily unavailable\n"));
  std::vector<mmi_test::trace_entry> starts = calls_named(run, "pthread_create");
  ASSERT_EQ(starts.size(), 3U);
  EXPECT_TRUE(starts[0].ended && !starts[0].failed_on_purpose);
  EXPECT_TRUE(!starts[1].ended && starts[1].failed_on_purpose);
  EXPECT_EQ(starts[1].id, 2);
  EXPECT_TRUE(starts[2].ended && !starts[2].failed_on_purpose);
  for (const auto& entry : run.trace) EXPECT_NE(entry.thread_number, 2) << entry.text;
}

// The real module on the simulated phone: statuses it never looks at are
// in the trace, and a worker's command lies inside its thread's life.
TEST(ShimWithTheModule, StatusesTheModuleIgnoresAreInTheTrace) {
  mmi_test::host_result run =
      mmi_test::run_host({{"--sim-knob", "fail.iwpriv=3@wlan0 ftm", "testmode on", "tx 11b 1"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "wifi testmode on success!\nwifi tx test 11b 1 success!\n");
  ASSERT_GE(run.trace.size(), 4U);
  const mmi_test::trace_entry& thread = run.trace[0];
  const mmi_test::trace_entry& insmod = run.trace[1];
  ASSERT_EQ(thread.call, "pthread_create");
  ASSERT_TRUE(thread.ended && insmod.ended);
  EXPECT_EQ(insmod.thread_number, thread.id);
  EXPECT_TRUE(WIFEXITED(insmod.status) && WEXITSTATUS(insmod.status) == 0);
  EXPECT_GE(insmod.ms, thread.ms);
  EXPECT_LE(insmod.end_ms, thread.end_ms);
  std::vector<mmi_test::trace_entry> tx = mmi_test::commands_during(run, run.requests[1]);
  ASSERT_GE(tx.size(), 2U);
  for (const auto& entry : tx) {
    SCOPED_TRACE(entry.text);
    ASSERT_TRUE(entry.ended);
    ASSERT_TRUE(WIFEXITED(entry.status));
    // The test switch failed as told; the driver then refuses the rest.
    if (&entry == tx.data()) {
      EXPECT_EQ(entry.text, "iwpriv wlan0 ftm 1");
      EXPECT_EQ(WEXITSTATUS(entry.status), 3);
    } else {
      EXPECT_NE(WEXITSTATUS(entry.status), 0);
    }
  }
}

// --- The observer --------------------------------------------------------------

// The observer's lines in the form the trace file's records take.
std::vector<std::string> as_records(const std::vector<std::string>& trace_lines) {
  // Reorders the fields: a file line with MS 1.234, KIND end, TEXT true, ID 5, THREAD 0, STATUS 0
  // and FAULT 0 becomes "end 5 0 true 1.234 0 0", tab-separated. The file's second field has no
  // counterpart and is left out. An empty status becomes 0 because the observer prints a number in
  // every event.
  std::vector<std::string> records;
  for (const std::string& line : trace_lines) {
    std::vector<std::string> f = mmi::split(line, '\t');
    // A line of another shape is dropped here, and the caller notices by comparing the two sizes.
    if (f.size() != 8) continue;
    // KIND ID THREAD TEXT MS STATUS FAULT, the status empty where none
    records.push_back(f[2] + "\t" + f[4] + "\t" + f[5] + "\t" + f[3] + "\t" + f[0] + "\t" +
                      (f[6].empty() ? "0" : f[6]) + "\t" + f[7]);
  }
  return records;
}

TEST(ShimObserver, SeesTheEventsOfTheTraceFile) {
  probe_result run = run_probe(
      {"system", "exit 2", "popen", "printf 'a\\tb\\n'", "threads", "3", "true", "system", "true"},
      {{"MMI_FAULT", "pthread_create=2,popen=3"}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::string> expected = as_records(run.trace_lines);
  ASSERT_EQ(expected.size(), run.trace_lines.size());
  std::vector<std::string> seen;
  std::map<std::string, std::string> call_of_id;
  for (const std::string& line : run.events) {
    std::vector<std::string> f = mmi::split(line, '\t');
    ASSERT_EQ(f.size(), 8U) << line;
    if (f[0] == "system" || f[0] == "popen") call_of_id[f[1]] = f[0];
    if (f[0] == "end") {
      EXPECT_EQ(f[7], call_of_id[f[1]]) << "an end names its command's call: " << line;
    }
    seen.push_back(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t" + f[5] +
                   "\t" + f[6]);
  }
  // Threads may reach the observer in another order than the file's.
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  EXPECT_GT(seen.size(), 20U);
}

// --- MMI_FAULT -------------------------------------------------------------------

TEST(ShimFault, BadEntriesAreRefusedAndReportedToTheHost) {
  // Counts from 1 to 2147483647 are taken. 4294967297 is 2^32 + 1 and would fail the first call if
  // it were cut to 32 bits. A refused entry leaves the others in force: "bogus=1,system=1" still
  // fails the first call. Of two entries for one call the first wins, and a trailing comma makes
  // an empty entry, which is refused.
  struct row {
    const char* value;
    const char* refused;  // the entry named, or null when all are good
    const char* out;      // the probe's status lines for "system true" twice
  };
  // clang-format off
  const row rows[] = {
    {"system=4294967297",            "system=4294967297",            "system 0\nsystem 0\n"},
    {"system=99999999999999999999",  "system=99999999999999999999",  "system 0\nsystem 0\n"},
    {"system=2147483648",            "system=2147483648",            "system 0\nsystem 0\n"},
    {"system=0",                     "system=0",                     "system 0\nsystem 0\n"},
    {"system=-1",                    "system=-1",                    "system 0\nsystem 0\n"},
    {"system=+1",                    "system=+1",                    "system 0\nsystem 0\n"},
    {"system= 1",                    "system= 1",                    "system 0\nsystem 0\n"},
    {"system=1x",                    "system=1x",                    "system 0\nsystem 0\n"},
    {"system=",                      "system=",                      "system 0\nsystem 0\n"},
    {"system",                       "system",                       "system 0\nsystem 0\n"},
    {"fork=1",                       "fork=1",                       "system 0\nsystem 0\n"},
    {"system=2,system=1",            "system=1",                     "system 0\nsystem -1\n"},
    {"bogus=1,system=1",             "bogus=1",                      "system -1\nsystem 0\n"},
    {"system=1,",                    "",                             "system -1\nsystem 0\n"},
    {"system=2",                     nullptr,                        "system 0\nsystem -1\n"},
    {"system=2147483647,popen=1",    nullptr,                        "system 0\nsystem 0\n"},
    {"",                             nullptr,                        "system 0\nsystem 0\n"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    // Two equal calls let the output show which of them an entry hit: system=1 gives -1 then 0,
    // system=2 gives 0 then -1.
    probe_result run = run_probe({"system", "true", "system", "true"}, {{"MMI_FAULT", r.value}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, testing::StartsWith(r.out));
    if (r.refused == nullptr) {
      EXPECT_THAT(run.out, HasSubstr("fault_error 0 \n"));
      EXPECT_EQ(run.err, "");
      continue;
    }
    // The same quoted entry is expected in two places: the message the host gets from
    // mmi_shim_fault_error(), which the probe prints, and the shim's own line on standard error.
    std::string quoted = "MMI_FAULT entry \"" + std::string(r.refused) + "\"";
    EXPECT_THAT(run.out, HasSubstr("fault_error 1 " + quoted + ": "));
    EXPECT_THAT(run.err, HasSubstr("mmi shim: " + quoted + " ignored: "));
  }
}

// --- The simulated clock -----------------------------------------------------------

// Starts relative to the first record's time.
std::vector<double> start_offsets(const probe_result& run) {
  std::vector<double> offsets;
  for (const auto& entry : run.trace) offsets.push_back(entry.ms - run.trace.front().ms);
  return offsets;
}

TEST(ShimClock, SleepsOfEveryThreadPassInTheirOrderAtTheirExactTimes) {
  // Two threads and the request thread sleep at once: each command starts
  // exactly when its thread's sleeps add up to, ids in that order, however
  // the machine schedules the threads.
  probe_result run = run_probe(
      {"clock", "-", "pauses", "100,100", "pauses", "150", "sleep", "400", "system", "true"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_THAT(run.out, HasSubstr("clock 0\n"));
  std::vector<std::string> where;
  for (const auto& entry : run.trace)
    where.push_back(entry.call + " " + std::to_string(entry.thread_number));
  EXPECT_THAT(where, ElementsAre("pthread_create 0", "pthread_create 0", "system 1", "system 2",
                                 "system 1", "system 0"));
  EXPECT_THAT(start_offsets(run), ElementsAre(0, 0, 100, 150, 200, 400));
  for (const auto& entry : run.trace) {
    EXPECT_TRUE(entry.ended) << entry.call;
    if (entry.call == "system") {
      EXPECT_EQ(entry.end_ms, entry.ms) << "a command takes no simulated time";
    }
  }
}

TEST(ShimClock, ACommandsToolsFindTheClockByItsVariables) {
  // The command's own id, and nothing for the host's commands or on the
  // machine's clock: a tool that sleeps on the clock says whose turn it lends.
  const std::string probe =
      "[ -n \"$MMI_CLOCK_SOCKET\" ] && exit $((MMI_CLOCK_COMMAND + 10)); exit 99";
  probe_result simulated =
      run_probe({"clock", "-", "system", "true", "system", probe, "popen", probe, "host", probe});
  ASSERT_EQ(simulated.exit_status, 0) << simulated.err;
  EXPECT_THAT(lines_of(simulated.out),
              ElementsAre("clock 0", "system 0", "system " + std::to_string(12 << 8),
                          "popen " + std::to_string(13 << 8), "host " + std::to_string(99 << 8),
                          "fault_error 0 "));
  probe_result real = run_probe({"system", probe, "popen", probe});
  ASSERT_EQ(real.exit_status, 0) << real.err;
  EXPECT_THAT(lines_of(real.out),
              ElementsAre("system " + std::to_string(99 << 8), "popen " + std::to_string(99 << 8),
                          "fault_error 0 "));
}

}  // namespace
