// The notes on standard error from hand-made runs: a verdict line states the
// request's outcome, never the module's verdict in its place; the run ends
// with a recap of every request that failed, each once with its first
// reason (a timeout with the command it hung in), and a result line, green
// only when all passed.
#include "tools/report/notes_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/host_stderr.h"
#include "tests/support/host_run.h"
#include "tests/support/run_events.h"
#include "tests/support/scratch.h"
#include "tools/run/run_core.h"

namespace {

using mmi_test::command;
using mmi_test::plan;

// Colour escapes that the last test searches for. A row looks there only for the opposite
// outcome's colour; its own is spelled out in its expected text.
constexpr char kGreen[] = "\033[32m";
constexpr char kRed[] = "\033[31m";

// Captures the notes of one run in a scratch file: the constructor redirects host stderr there and
// begins the run, request() and end() play the events into the core, and text() reads back what
// was written so far.
struct notes_under_test {
  explicit notes_under_test(const mmi::run_setup& setup = {}, bool coloured = false)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
        writer(true, coloured),
        core(setup) {
    // Redirect first, so that whatever the listener writes from begin() onwards lands in the file.
    mmi::set_host_stderr(fd);
    core.add_listener(&writer);
    // The run's clock starts at 1000 ms, and the times given to request() and end() are on the
    // same clock: an end at 6300 makes the result line say 5.3 s.
    core.begin(1000, "2026-12-23T20:13:18.123Z");
  }
  ~notes_under_test() {
    // Stderr goes back to descriptor 2 before fd is closed, so no later note can go to a closed or
    // reused descriptor.
    mmi::set_host_stderr(2);
    close(fd);
  }
  // A copy would close the same descriptor twice, and its core could still point at the first
  // object's writer.
  notes_under_test(const notes_under_test&) = delete;
  notes_under_test& operator=(const notes_under_test&) = delete;

  // An empty reply: none at all. Returns in 2 ms.
  void request(const mmi::request_plan& planned, const std::string& reply, double ms,
               int verdict = 0) {
    core.request_begins(planned, ms, "");
    if (!reply.empty()) core.reply_arrives(reply, ms + 1);
    // The return comes 2 ms after the beginning, which is where the "2 ms" of the expected verdict
    // lines comes from.
    core.request_returned(verdict, ms + 2);
    core.expectations_read(planned.expected);
    core.request_done();
  }
  // The requests in rest were never begun; they are the ones the notes count as not run.
  void end(mmi::ending how, double ms, const std::vector<mmi::request_plan>& rest = {}) {
    core.claim_ending();
    core.record_ending(how, 0, 0, rest, ms);
    core.finish(ms);
  }
  std::string text() const { return mmi_test::read_file(path); }

  // The order of these members matters: path is built from dir, and fd opens path. Destruction
  // runs backwards, so the core goes before the writer it was given a pointer to.
  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/stderr.txt";
  int fd;
  mmi::notes_writer writer;
  mmi::run_core core;
};

// Gives the first line that begins with start, without its line feed, or "" when there is none.
// The very first line has no line feed before it, so it is tested separately and wins over a later
// match.
std::string line_starting(const std::string& text, const std::string& start) {
  std::size_t at = text.find("\n" + start);
  if (text.rfind(start, 0) == 0)
    at = 0;
  else if (at != std::string::npos)
    ++at;
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

// One request with the module's return value, 0 for pass and -1 for fail, and the script lines
// that may overturn it.
struct verdict_case {
  const char* name;
  bool strict;
  std::vector<std::string> lines;
  const char* reply;
  int verdict;
  const char* expected;  // the verdict line, up to its first reason
};

// clang-format off
const verdict_case kVerdictLines[] = {
  {"BothPass",                 false, {},                                "good 981\n", 0,  "verdict: run: pass (2 ms)"},
  {"ModuleFails",              false, {},                                "x\n",        -1, "verdict: run: fail (2 ms)"},
  {"MeasurementFailsAPass",    false, {"@ good  good ([0-9]+)  >= 900"}, "good 3\n",   0,  "verdict: run: fail (module: pass; 2 ms, measurement good: 3"},
  {"RepliesFailAPass",         false, {"> a"},                           "b\n",        0,  "verdict: run: fail (module: pass; 2 ms, not as the script expects)"},
  {"StrictFailsASilentPass",   true,  {},                                "",           0,  "verdict: run: fail (module: pass; 2 ms, no reply)"},
  {"ScriptExpectsTheFail",     false, {"= fail"},                        "x\n",        -1, "verdict: run: pass (module: fail; 2 ms)"},
};
// clang-format on

TEST(NotesWriter, AVerdictLineStatesTheOutcomeAndTheModulesVerdictWhereItDiffers) {
  for (const verdict_case& c : kVerdictLines) {
    SCOPED_TRACE(c.name);
    mmi::run_setup setup;
    setup.strict = c.strict;
    // A fresh run for each row, so the first verdict line found belongs to that row.
    notes_under_test notes(setup);
    notes.request(plan("run", c.lines), c.reply, 1100, c.verdict);
    std::string line = line_starting(notes.text(), "verdict: ");
    // rfind() from position 0 can match only at the start, so this is a prefix test. A missing
    // verdict line comes back as "" and fails it.
    EXPECT_EQ(line.rfind(c.expected, 0), 0U) << notes.text();
  }
}

TEST(NotesWriter, TheRecapNamesEachFailedRequestOnceWithItsFirstReason) {
  mmi::run_setup setup;
  // Request 3 begins at 1300 and the run ends at 6300, which agrees with this limit of 5 s.
  setup.timeout_s = 5;
  notes_under_test notes(setup);
  notes.request(plan("on"), "WIFI on success!\n", 1100);
  // The module passes this one; only the measurement fails it, as 3 is below 400.
  notes.request(plan("rx 36 report", {"@ rx_good  good ([0-9]+)  >= 400  packets", "> good 3"}),
                "good 3\n", 1200);
  // Hung in its own command while a worker's command, started later, runs too:
  // the request thread's is the one it waits for.
  notes.core.request_begins(plan("per"), 1300, "");
  // Neither command is ended and the request never returns, so all of it is still open when the
  // timeout is recorded.
  notes.core.command_starts(command(1, 0, "iwpriv wlan0 get_rxpktcnt", 1301));
  notes.core.thread_starts(1, 1302, false);
  notes.core.command_starts(command(2, 1, "sleep 1", 1303));
  // "off" was never begun: it makes the fourth request of the summary and its "1 not run".
  notes.end(mmi::ending::timed_out, 6300, {plan("off")});
  std::string said = notes.text();
  EXPECT_NE(
      said.find("mmi-host: request 3: per: timed out after 5 s in iwpriv wlan0 get_rxpktcnt\n"),
      std::string::npos)
      << said;
  std::size_t summary = said.find("mmi-host: 4 requests: 1 passed, 2 failed, 1 not run");
  ASSERT_NE(summary, std::string::npos) << said;
  // Compares everything after the summary line to the end of the file, so a request named twice or
  // a line after the result would fail here.
  EXPECT_EQ(
      said.substr(said.find('\n', summary) + 1),
      "mmi-host: failed:\n"
      "mmi-host:   request 2: rx 36 report: measurement rx_good: 3 packets is below its limit "
      ">= 400 packets\n"
      "mmi-host:   request 3: per: timed out after 5 s in iwpriv wlan0 get_rxpktcnt\n"
      "mmi-host: ==== 1 passed, 2 failed, 1 not run in 5.3 s ====\n");
}

TEST(NotesWriter, TheRecapKeepsTheAttemptThatDecidedAndTheLastJudgement) {
  notes_under_test notes;
  // Failed, then passed on its retry: not a failure.
  mmi::request_plan flaky = plan("state", {"> on"});
  flaky.expected.retry = mmi::retry_rule{2, 100};
  notes.request(flaky, "off\n", 1100);
  // The retry is played by hand, because request() would begin a new request instead of a second
  // attempt at this one.
  ASSERT_TRUE(notes.core.retry_due());
  notes.core.retry_begins(1300, "");
  notes.core.reply_arrives("on\n", 1301);
  notes.core.request_returned(0, 1302);
  EXPECT_TRUE(notes.core.request_done());
  // Passed, then failed on the lines that came under it later: a failure,
  // named once.
  notes.request(plan("lines a b"), "a\n", 1400);
  // The reply "a" passed while nothing was expected of it; judged again against "> c" it fails.
  EXPECT_FALSE(notes.core.expectations_came_late(plan("lines a b", {"> c"}).expected));
  notes.end(mmi::ending::completed, 1500);
  std::string said = notes.text();
  // With no recap in the notes, find() gives npos and substr() throws, which fails the test.
  std::string recap = said.substr(said.find("mmi-host: failed:\n"));
  EXPECT_EQ(recap,
            "mmi-host: failed:\n"
            "mmi-host:   request 2: lines a b: not as the script expects: expected \"> c\", got "
            "\"a\"\n"
            "mmi-host: ==== 1 passed, 1 failed in 0.5 s ====\n")
      << said;
}

struct result_line_case {
  const char* name;
  bool coloured;
  int verdict;  // of the one request
  const char* expected;
};

// clang-format off
const result_line_case kResultLines[] = {
  {"PassedPlain",    false, 0,  "mmi-host: ==== 1 passed in 0.1 s ====\n"},
  {"FailedPlain",    false, -1, "mmi-host: ==== 0 passed, 1 failed in 0.1 s ====\n"},
  {"PassedInGreen",  true,  0,  "mmi-host: \033[32m==== 1 passed in 0.1 s ====\033[0m\n"},
  {"FailedInRed",    true,  -1, "mmi-host: \033[31m==== 0 passed, 1 failed in 0.1 s ====\033[0m\n"},
};
// clang-format on

TEST(NotesWriter, TheResultLineEndsTheNotesGreenOnlyWhenAllPassed) {
  for (const result_line_case& c : kResultLines) {
    SCOPED_TRACE(c.name);
    notes_under_test notes({}, c.coloured);
    notes.request(plan("run"), "x\n", 1000, c.verdict);
    notes.end(mmi::ending::completed, 1100);
    std::string said = notes.text();
    // Checked first because the subtraction below is unsigned and would wrap round for a shorter
    // text.
    ASSERT_GE(said.size(), std::string(c.expected).size()) << said;
    // Comparing the tail of the file shows that nothing is written after the result line.
    EXPECT_EQ(said.substr(said.size() - std::string(c.expected).size()), c.expected) << said;
    EXPECT_EQ(said.find(c.verdict == 0 ? kRed : kGreen), std::string::npos) << said;
  }
}

}  // namespace
