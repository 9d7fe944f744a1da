// The run's core in process, with times given: the outcome it decides for
// a request, the exit status for each way a run ends, what the ending
// records, which events it still takes once the run is ending, and the
// order in which the outputs hear of it all.
#include "tools/run/run_core.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/output_file.h"
#include "tests/support/run_events.h"
#include "tools/run/run_recorder.h"

namespace {

using mmi_test::plan;
using ::testing::ElementsAre;

// Every event as one word (and the request's index), in order.
class recording_listener : public mmi::run_listener {
 public:
  std::vector<std::string> heard;
  void run_starts(const mmi::run_state&) override { heard.emplace_back("run_starts"); }
  void request_starts(const mmi::run_state&, const mmi::request& q) override {
    note("request_starts", q);
  }
  void reply(const mmi::run_state&, const mmi::request* q, const mmi::reply&) override {
    heard.push_back(q != nullptr ? "reply " + std::to_string(q->index) : "reply between requests");
  }
  void request_returned(const mmi::run_state&, const mmi::request& q) override {
    note("request_returned", q);
  }
  void command_starts(const mmi::run_state&, const mmi::command& c) override {
    heard.push_back("command_starts " + std::to_string(c.id));
  }
  void command_ends(const mmi::run_state&, const mmi::command& c) override {
    heard.push_back("command_ends " + std::to_string(c.id));
  }
  void run_ending(const mmi::run_state&) override { heard.emplace_back("run_ending"); }
  void request_ends(const mmi::run_state&, const mmi::request& q) override {
    heard.push_back("request_ends " + std::to_string(q.index) + " " + mmi::outcome_name(q.result));
  }
  void request_corrected(const mmi::run_state&, const mmi::request& q) override {
    heard.push_back("request_corrected " + std::to_string(q.index) + " " +
                    mmi::outcome_name(q.result));
  }
  void request_judged_again(const mmi::run_state&, const mmi::request& q) override {
    note("request_judged_again", q);
  }
  void run_ends(const mmi::run_state& r) override {
    heard.push_back("run_ends " + std::to_string(r.end->exit_status));
    counted_at_end = r.counted;
  }
  mmi::tally counted_at_end;

 private:
  void note(const char* what, const mmi::request& q) {
    // The parentheses matter: they make the right side a std::string first, and two plain
    // character pointers cannot be added.
    heard.push_back(what + (" " + std::to_string(q.index)));
  }
};

// A core with both listeners attached before begin, so that they hear run_starts as well. The run
// starts at 1000 ms, and the times given by the tests are on that same clock.
struct core_under_test {
  explicit core_under_test(mmi::run_setup setup = {}) : core(std::move(setup)) {
    core.add_listener(&listener);
    core.add_listener(&recorder);
    core.begin(1000, "2026-12-23T20:13:18.123Z");
  }
  // A request that returned, with its replies and the script's expectations.
  bool request(const mmi::request_plan& planned, const std::vector<std::string>& replies,
               int verdict) {
    // The full order for one request: begin, replies, return, expectations, done. The expectations
    // are handed over after the return and before request_done, which judges the request and
    // returns true if it passed.
    core.request_begins(planned, 1000, "");
    for (const std::string& text : replies) core.reply_arrives(text, 1001);
    core.request_returned(verdict, 1500);
    core.expectations_read(planned.expected);
    return core.request_done();
  }
  recording_listener listener;
  mmi::run_recorder recorder;  // the whole run, as the outputs that keep it see it
  // Declared last so that it is destroyed first, while the listeners it was given are still alive.
  mmi::run_core core;
};

// Without expectations the verdict decides, and --strict adds that silence fails. "= pass" states
// that silence is fine, and "= fail" turns the verdict round, so -1 passes and 0 fails. Expected
// lines come on top of the verdict: when they are met but the verdict is -1, the request still
// fails.
TEST(RunCore, OutcomeComesFromVerdictRepliesAndExpectations) {
  struct row {
    const char* name;
    std::vector<std::string> expectation_lines;
    // The pieces of text as they arrive, which need not end where a line ends: "a\nbb" and "b\n"
    // together have to satisfy both "> a" and "~ b+".
    std::vector<std::string> replies;
    int verdict;
    bool strict;
    mmi::outcome outcome;
    bool no_reply;
    bool reply_disagrees;
  };
  using mmi::outcome;
  // clang-format off
  const row rows[] = {
    {"verdict 0",                        {},                    {"WIFI on success!\n"},    0, false, outcome::pass, false, false},
    {"verdict -1",                       {},                    {},                       -1, false, outcome::fail, true,  false},
    {"silent, not strict",               {},                    {},                        0, false, outcome::pass, true,  false},
    {"silent under --strict",            {},                    {},                        0, true,  outcome::fail, true,  false},
    {"a stated silence under --strict",  {"= pass"},            {},                        0, true,  outcome::pass, true,  false},
    {"a reply that says failed",         {},                    {"wifi tx test failed!\n"}, 0, false, outcome::pass, false, true},
    {"an expected failure",              {"= fail"},            {},                       -1, false, outcome::pass, true,  false},
    {"an unexpected pass",               {"= fail"},            {},                        0, false, outcome::fail, true,  false},
    {"lines met over two replies",       {"> a", "~ b+"},       {"a\nbb", "b\n"},          0, false, outcome::pass, false, false},
    {"a line missing",                   {"> a", "> b"},        {"a\n"},                   0, false, outcome::fail, false, false},
    {"lines met, verdict not",           {"> a"},               {"a\n"},                  -1, false, outcome::fail, false, false},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi::run_setup setup;
    setup.strict = each.strict;
    core_under_test run(setup);
    // request_done has to give the same answer as the recorded outcome, for a caller that only
    // looks at the return value.
    EXPECT_EQ(run.request(plan("r", each.expectation_lines), each.replies, each.verdict),
              each.outcome == outcome::pass);
    const mmi::run& model = run.recorder.whole();
    const mmi::request& q = model.requests.at(0);
    EXPECT_EQ(q.result, each.outcome);
    // Silence is noted whatever the outcome and whether or not the run is strict.
    EXPECT_EQ(q.no_reply, each.no_reply);
    // Only a remark: a reply that says failed while the verdict is 0 sets this, and the request
    // passes all the same.
    EXPECT_EQ(q.reply_disagrees, each.reply_disagrees);
  }
}

// For a run that completed, the requests decide between 0 and 1. Other endings bring their own
// status, so a module that exits gives 1 although its one request passed. A signal gives 128 plus
// its number, which makes SIGINT 130 and SIGTERM 143.
TEST(RunCore, ExitStatusFollowsHowTheRunEnded) {
  struct row {
    const char* name;
    bool a_request_failed;
    mmi::ending how;
    int signal;
    int status;
  };
  // clang-format off
  const row rows[] = {
    {"all passed",      false, mmi::ending::completed,   0,       0},
    {"one failed",      true,  mmi::ending::completed,   0,       1},
    {"--fail-fast",     true,  mmi::ending::failed_fast, 0,       1},
    {"module exit",     false, mmi::ending::module_exit, 0,       1},
    {"a bad line",      false, mmi::ending::bad_input,   0,       2},
    {"timed out",       false, mmi::ending::timed_out,   0,       3},
    {"undelivered",     false, mmi::ending::undelivered, 0,       4},
    {"SIGINT",          false, mmi::ending::interrupted, SIGINT,  130},
    {"SIGTERM",         false, mmi::ending::interrupted, SIGTERM, 143},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    // A new core for each row, since a run ends once.
    core_under_test run;
    run.request(plan("first"), {}, each.a_request_failed ? -1 : 0);
    // The ending is claimed, then recorded, then finished; the later two steps belong to whoever
    // got first from the claim.
    ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
    run.core.record_ending(each.how, each.signal, 0, {}, 2000);
    EXPECT_EQ(run.core.finish(3000), each.status);
    const mmi::run& model = run.recorder.whole();
    EXPECT_EQ(model.end->exit_status, each.status);
    // The time from begin at 1000 to finish at 3000, the same for each kind of ending.
    EXPECT_EQ(model.end->total_ms, 2000);
  }
}

// What the end brings besides how its caller ends the run: a signal that
// came, the --config keys the module never read, the --limits names that
// no measurement of the script carries. The core decides the ending from
// them, and the end record says what finish() returns.
TEST(RunCore, TheEndsEventsDecideTheEndingAndTheStatus) {
  using mmi::ending;
  enum class script { stream, file, arguments };
  struct row {
    const char* name;
    ending how;  // as the caller ends the run
    int signal_came;
    std::vector<std::string> unread;
    bool strict;
    const char* limits_name;  // "" none; else an entry of --limits
    script from;
    ending ended;
    int signal;
    int status;
    bool limits_refused;
    bool config_refused;
  };
  // clang-format off
  const row rows[] = {
    {"completed",                         ending::completed,   0,       {},    false, "",       script::stream,    ending::completed,   0,       0,   false, false},
    {"a signal came as it completed",     ending::completed,   SIGTERM, {},    false, "",       script::stream,    ending::interrupted, SIGTERM, 143, false, false},
    {"a signal came under --fail-fast",   ending::failed_fast, SIGINT,  {},    false, "",       script::stream,    ending::interrupted, SIGINT,  130, false, false},
    {"a timeout stays, signal or not",    ending::timed_out,   SIGINT,  {},    false, "",       script::stream,    ending::timed_out,   0,       3,   false, false},
    {"a key never read is only named",    ending::completed,   0,       {"b"}, false, "",       script::stream,    ending::completed,   0,       0,   false, false},
    {"--strict refuses a key never read", ending::completed,   0,       {"b"}, true,  "",       script::stream,    ending::bad_input,   0,       2,   false, true},
    {"--strict, a run cut short",         ending::failed_fast, 0,       {"b"}, true,  "",       script::stream,    ending::failed_fast, 0,       1,   false, false},
    {"--strict, a signal cut it short",   ending::completed,   SIGHUP,  {"b"}, true,  "",       script::stream,    ending::interrupted, SIGHUP,  129, false, false},
    {"a --limits name of no measurement", ending::completed,   0,       {},    false, "rx_god", script::stream,    ending::bad_input,   0,       2,   true,  false},
    {"... before the key never read",     ending::completed,   0,       {"b"}, true,  "rx_god", script::stream,    ending::bad_input,   0,       2,   true,  false},
    {"... a run cut short is not refused", ending::timed_out,  0,       {},    false, "rx_god", script::stream,    ending::timed_out,   0,       3,   false, false},
    {"... a measured name is one",        ending::completed,   0,       {},    false, "rx_good", script::stream,   ending::completed,   0,       0,   false, false},
    {"... a -f script was checked whole", ending::completed,   0,       {},    false, "rx_god", script::file,      ending::completed,   0,       0,   false, false},
    {"... so were the arguments",         ending::completed,   0,       {},    false, "rx_god", script::arguments, ending::completed,   0,       0,   false, false},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi::run_setup setup;
    setup.strict = each.strict;
    if (*each.limits_name != '\0') setup.limit_overrides[each.limits_name] = {950, {}, false};
    if (each.from == script::file) setup.script_file = "/scripts/wcn.txt";
    setup.from_arguments = each.from == script::arguments;
    core_under_test run(setup);
    run.request(plan("rx 36", {"@ rx_good  rx: ([0-9]+)  >= 400"}), {"rx: 981\n"}, 0);
    ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
    if (each.signal_came != 0) run.core.signal_arrives(each.signal_came);
    run.core.config_unread(each.unread);
    EXPECT_EQ(run.core.ending_of(each.how, 0).how,
              each.ended == ending::bad_input ? ending::completed : each.ended);
    mmi::run_core::decision decided = run.core.record_ending(each.how, 0, 0, {}, 2000);
    EXPECT_EQ(decided.how, each.ended);
    EXPECT_EQ(decided.signal, each.signal);
    EXPECT_EQ(decided.limits_refused.empty(), !each.limits_refused) << decided.limits_refused;
    EXPECT_EQ(decided.config_refused, each.config_refused);
    EXPECT_EQ(run.core.finish(3000), each.status);
    const mmi::run& model = run.recorder.whole();
    EXPECT_EQ(model.end->how, each.ended);
    EXPECT_EQ(model.end->exit_status, each.status);
    EXPECT_EQ(model.end->config_unread, each.unread);
  }
}

TEST(RunCore, TheLimitsRuleNamesTheFirstNameOfNoMeasurement) {
  mmi::limits any{0, {}, false};
  EXPECT_EQ(mmi::limits_naming_no_measurement({{"per", any}, {"rx_good", any}}, {"rx_good"}),
            "--limits names per, which is no measurement of the script");
  EXPECT_EQ(mmi::limits_naming_no_measurement({{"rx_good", any}}, {"rx_good", "per"}), "");
  EXPECT_EQ(mmi::limits_naming_no_measurement({}, {}), "");
}

// A run its teardown followed ends as its main part stopped, with the
// signal that stopped it.
TEST(RunCore, ARunStoppedByASignalEndsWithItsSignal) {
  core_under_test run;
  run.core.request_begins(plan("state"), 1000, "");
  ASSERT_TRUE(run.core.main_part_stops(mmi::ending::interrupted, SIGTERM, 1200));
  run.core.teardown_begins(1200);
  ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
  mmi::run_core::decision decided =
      run.core.record_ending(mmi::ending::interrupted, 0, 0, {}, 2000);
  EXPECT_EQ(decided.signal, SIGTERM);
  EXPECT_EQ(run.core.finish(2000), 143);
}

// A file the listeners write, on /dev/full: it fails at its first record.
struct full_file {
  full_file() : fd(open("/dev/full", O_WRONLY | O_CLOEXEC)), file(fd, "report", "/dev/full") {}
  ~full_file() { close(fd); }
  int fd;
  mmi::output_file file;
};

// Writes one record to its file at the run's end.
class last_writer : public mmi::run_listener {
 public:
  explicit last_writer(mmi::output_file* out) : out_(out) {}
  void run_ends(const mmi::run_state&) override { out_->write_record("{}\n"); }

 private:
  mmi::output_file* out_;
};

// A lost file turns 0 and 1 into 5 and leaves the statuses that tell of
// more; one that fails on its last writing does so for every listener
// after it, which is why the report's end record is heard last.
TEST(RunCore, ALostFileTurnsPassedOrFailedIntoLostOutput) {
  struct row {
    const char* name;
    int verdict;
    mmi::ending how;
    bool fails_before_the_end;  // else at its last writing
    int status;
  };
  using mmi::ending;
  // clang-format off
  const row rows[] = {
    {"passed, lost before the end",  0, ending::completed, true,  5},
    {"failed, lost before the end", -1, ending::completed, true,  5},
    {"passed, lost at the end",      0, ending::completed, false, 5},
    {"failed, lost at the end",     -1, ending::completed, false, 5},
    {"a usage error stays",          0, ending::bad_input, true,  2},
    {"a timeout stays",              0, ending::timed_out, false, 3},
    {"lost replies stay",            0, ending::undelivered, true, 4},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    full_file full;
    ASSERT_GE(full.fd, 0);
    mmi::run_core core({});
    recording_listener before;
    last_writer writer(&full.file);
    recording_listener after;
    core.add_listener(&before);
    core.add_listener(&writer);
    core.add_listener(&after);
    core.add_output(&full.file);
    core.begin(1000, "");
    if (each.fails_before_the_end) full.file.write_record("{}\n");
    core.request_begins(plan("r"), 1000, "");
    core.request_returned(each.verdict, 1200);
    core.request_done();
    ASSERT_EQ(core.claim_ending(), mmi::run_core::claim::first);
    core.record_ending(each.how, 0, 0, {}, 1300);
    EXPECT_EQ(core.finish(1300), each.status);
    EXPECT_TRUE(full.file.failed());
    EXPECT_EQ(after.heard.back(), "run_ends " + std::to_string(each.status));
    // One heard before the file failed at its end could not know.
    int heard_before = each.fails_before_the_end ? each.status
                       : each.status == 5        ? (each.verdict == 0 ? 0 : 1)
                                                 : each.status;
    EXPECT_EQ(before.heard.back(), "run_ends " + std::to_string(heard_before));
  }
}

TEST(RunCore, FilesWrittenWholeKeepTheStatus) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  mmi::output_file file(fd, "report", "/dev/null");
  core_under_test run;
  run.core.add_output(&file);
  run.request(plan("r"), {}, -1);
  ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
  run.core.record_ending(mmi::ending::completed, 0, 0, {}, 2000);
  EXPECT_EQ(run.core.finish(2000), mmi::kExitFailed);
  close(fd);
}

// The request under way when the run ends: one still inside the module
// gets the ending's outcome and no verdict; one that returned keeps its
// own, unless its replies were lost or the run was interrupted.
TEST(RunCore, TheRequestUnderWayTakesTheEndingsOutcome) {
  struct row {
    mmi::ending how;
    bool returned;
    mmi::outcome outcome;
  };
  using mmi::ending;
  using mmi::outcome;
  // clang-format off
  const row rows[] = {
    {ending::timed_out,   false, outcome::timeout},
    {ending::interrupted, false, outcome::interrupted},
    {ending::interrupted, true,  outcome::interrupted},
    {ending::undelivered, true,  outcome::undelivered},
    {ending::module_exit, false, outcome::module_exit},
    {ending::module_exit, true,  outcome::pass},
    {ending::bad_input,   true,  outcome::pass},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(std::string(mmi::ending_name(each.how)) + (each.returned ? ", returned" : ""));
    core_under_test run;
    run.core.request_begins(plan("state"), 1000, "");
    run.core.reply_arrives("wifi scan ap count: 6\n", 1100);
    if (each.returned) run.core.request_returned(0, 1200);
    ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
    run.core.record_ending(each.how, SIGINT, 0, {plan("off", {"> WIFI off success!"})}, 1700);
    const mmi::run& model = run.recorder.whole();
    ASSERT_EQ(model.requests.size(), 2U);
    EXPECT_EQ(model.requests[0].result, each.outcome);
    EXPECT_EQ(model.requests[0].verdict.has_value(), each.returned);
    EXPECT_EQ(*model.requests[0].end_ms, each.returned ? 1200 : 1700);
    EXPECT_EQ(model.end->current_index, 1);
    // What the script still held, not run, with what it expects.
    EXPECT_EQ(model.requests[1].result, outcome::not_run);
    EXPECT_FALSE(model.requests[1].start_ms.has_value());
    EXPECT_EQ(model.requests[1].plan.expected.source,
              std::vector<std::string>{"> WIFI off success!"});
    mmi::tally counted = mmi::count(model);
    EXPECT_EQ(counted.not_run, 1);
    EXPECT_EQ(counted.passed + counted.failed, 1);
    EXPECT_EQ(counted.errors, each.outcome == outcome::pass ? 0 : 1);
  }
}

TEST(RunCore, OnceEndingItTakesNoReplyNorCommand) {
  core_under_test run;
  run.core.request_begins(plan("on"), 1000, "");
  mmi::command started;
  started.id = 1;
  started.text = "insmod system/lib/modules/wlan.ko";
  started.start_ms = 1001;
  ASSERT_TRUE(run.core.command_starts(started));
  EXPECT_TRUE(run.core.reply_arrives("early\n", 1002));
  ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
  EXPECT_FALSE(run.core.reply_arrives("WIFI on success!\n", 1003));
  started.id = 2;
  EXPECT_FALSE(run.core.command_starts(started));
  EXPECT_EQ(run.core.command_ends(1, 1004, 0), 0);  // an end that came too late is not taken
  const mmi::run& model = run.recorder.whole();
  EXPECT_EQ(model.requests[0].replies.size(), 1U);
  EXPECT_EQ(model.commands.size(), 1U);
  EXPECT_FALSE(model.commands[0].end_ms.has_value());
}

TEST(RunCore, ACommandEndedBySigintOrSigquitEndsTheRun) {
  core_under_test run;
  run.core.request_begins(plan("tx 11b 1"), 1000, "");
  for (long id : {1, 2, 3}) {
    mmi::command started;
    started.id = id;
    started.start_ms = static_cast<double>(1000 + id);
    run.core.command_starts(started);
  }
  EXPECT_EQ(run.core.command_ends(1, 1010, 0), 0);
  EXPECT_EQ(run.core.command_ends(2, 1011, 130 << 8), SIGINT);  // exit 130: a shell that caught it
  EXPECT_EQ(run.core.command_ends(3, 1012, SIGQUIT), SIGQUIT);  // killed by it
  const mmi::run& model = run.recorder.whole();
  EXPECT_EQ(model.commands[1].exit_code, 130);
  EXPECT_EQ(model.commands[2].signal, SIGQUIT);
  EXPECT_FALSE(model.commands[2].exit_code.has_value());
}

// The three answers of claim_ending: first for the one that is to end the run, again for the same
// thread, which must not wait for itself, and elsewhere for another thread while the ending is
// still going on.
TEST(RunCore, TheSecondEndingWaitsUnlessItIsTheFirstOnesThread) {
  core_under_test run;
  ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
  EXPECT_EQ(run.core.claim_ending(), mmi::run_core::claim::again);  // an exit() handler after it
  // Starts as a value that neither check below expects, so a thread that failed to set it would be
  // noticed.
  mmi::run_core::claim elsewhere = mmi::run_core::claim::first;
  // The join makes the thread's result visible here before it is read. It also shows that the
  // claim answers and does not block, as the test would hang otherwise.
  std::thread([&] { elsewhere = run.core.claim_ending(); }).join();
  EXPECT_EQ(elsewhere, mmi::run_core::claim::elsewhere);
  run.core.record_ending(mmi::ending::completed, 0, 0, {}, 2000);
  run.core.finish(2000);
  std::thread([&] { elsewhere = run.core.claim_ending(); }).join();
  EXPECT_EQ(elsewhere, mmi::run_core::claim::again);  // it ended in order: nothing to wait for
}

TEST(RunCore, AnEndingThatEndsTheProcessItselfIsWaitedForEvenOnceRecorded) {
  // A signal's ending decided 143 and is on its way to exit with it: the
  // request thread coming back must not return a status of its own.
  for (mmi::ending how :
       {mmi::ending::interrupted, mmi::ending::timed_out, mmi::ending::undelivered}) {
    core_under_test run;
    ASSERT_EQ(run.core.claim_ending(), mmi::run_core::claim::first);
    run.core.record_ending(how, how == mmi::ending::interrupted ? 15 : 0, 0, {}, 2000);
    run.core.finish(2000);
    mmi::run_core::claim other = mmi::run_core::claim::first;
    std::thread([&] { other = run.core.claim_ending(); }).join();
    EXPECT_EQ(other, mmi::run_core::claim::elsewhere) << mmi::ending_name(how);
    EXPECT_EQ(run.core.claim_ending(), mmi::run_core::claim::again) << "the ender's own thread";
  }
}

// The deadline is the request's start plus the timeout, 5000 + 3 * 1000 = 8000. It is gone as soon
// as the module returns, before request_done, so the reading of expectations is not timed.
TEST(RunCore, DeadlineOnlyWhileARequestIsInTheModule) {
  mmi::run_setup setup;
  setup.timeout_s = 3;
  core_under_test run(setup);
  EXPECT_FALSE(run.core.deadline_ms().has_value());
  run.core.request_begins(plan("state"), 5000, "");
  EXPECT_EQ(run.core.deadline_ms(), 8000);
  run.core.request_returned(0, 5600);
  EXPECT_FALSE(run.core.deadline_ms().has_value());
  // With the setup's default there is no deadline even while a request is inside the module.
  core_under_test no_timeout;
  no_timeout.core.request_begins(plan("state"), 5000, "");
  EXPECT_FALSE(no_timeout.core.deadline_ms().has_value());
}

// The outputs hear every event in the run's order, and each request's
// commands are those that started while it was the current one.
TEST(RunCore, ListenersHearTheRunInOrder) {
  core_under_test run;
  run.core.request_begins(plan("on"), 1000, "");
  mmi::command started;
  started.id = 1;
  started.start_ms = 1001;
  run.core.command_starts(started);
  run.core.reply_arrives("WIFI on success!\n", 1002);
  run.core.request_returned(0, 1500);
  // From here until the next request_begins no request is current, which is why the late reply is
  // heard as one between requests.
  run.core.request_done();
  run.core.reply_arrives("late\n", 1600);  // a worker's, between requests
  run.core.command_ends(1, 1700, 0);
  run.core.request_begins(plan("off"), 1800, "");
  started.id = 2;
  // The struct is used again with its old start of 1001, which lies before request 2 began. It
  // still goes to request 2, so it is the current request that decides and not the time.
  run.core.command_starts(started);
  run.core.claim_ending();
  run.core.record_ending(mmi::ending::timed_out, 0, 0, {plan("state")}, 2500);
  run.core.finish(2600);
  // run_ending comes before the ends of the requests it cuts short. Request 3 ends without having
  // started, and the 3 after run_ends is the exit status of a timeout, not an index.
  EXPECT_THAT(run.listener.heard,
              ElementsAre("run_starts", "request_starts 1", "command_starts 1", "reply 1",
                          "request_returned 1", "request_ends 1 pass", "reply between requests",
                          "command_ends 1", "request_starts 2", "command_starts 2", "run_ending",
                          "request_ends 2 timeout", "request_ends 3 not_run", "run_ends 3"));
  const mmi::run& model = run.recorder.whole();
  // Command 1 ended after its request was done and stays with it: where a command started counts,
  // not where it ended.
  EXPECT_THAT(model.requests[0].command_ids, ElementsAre(1));
  EXPECT_THAT(model.requests[1].command_ids, ElementsAre(2));
  EXPECT_TRUE(model.requests[2].command_ids.empty());
}

// A long run costs the core no more than a short one: it keeps the last
// request and what still runs, not the run. A command left running is kept
// until it ends.
TEST(RunCore, WhatItKeepsDoesNotGrowWithTheRun) {
  mmi::run_setup setup;
  // No listener is attached, because a recorder would keep the whole run and this is about what
  // the core itself holds.
  mmi::run_core core(setup);
  core.begin(1000, "2026-12-23T20:13:18.123Z");
  mmi::request_plan planned = plan("rx 36 report", {"> good 981", "= pass"});
  long next_id = 0;
  double ms = 1000;
  // Runs whole requests, each with a thread and two commands that end within it. next_id and ms
  // are captured by reference, so ids stay unique and times keep rising from one call to the next.
  auto requests = [&](int how_many) {
    for (int n = 0; n < how_many; ++n) {
      core.request_begins(planned, ms += 1, "");
      core.thread_starts(n, ms += 1, false);
      for (int each = 0; each < 2; ++each) {
        mmi::command started;
        started.id = ++next_id;
        started.thread = n;
        started.text = "iwpriv wlan0 get_rxpktcnt";
        started.start_ms = ms += 1;
        core.command_starts(started);
        core.command_ends(started.id, ms += 1, 0);
      }
      core.thread_ends(n, ms += 1);
      core.reply_arrives("good 981\n", ms += 1);
      core.request_returned(0, ms += 1);
      core.expectations_read(planned.expected);
      EXPECT_TRUE(core.request_done());
    }
  };
  requests(3);
  // Taken after three requests and not after none, so that what the core holds for its last
  // request is already in the number.
  std::size_t after_a_few = core.entries_kept();
  requests(500);
  // After 503 requests the core holds exactly as many entries as after 3; a single entry kept per
  // request would show as 500 more.
  EXPECT_EQ(core.entries_kept(), after_a_few);

  mmi::command left;
  left.id = ++next_id;
  left.text = "sleep 3600";
  left.start_ms = ms += 1;
  // Started between two requests and not ended, so it has to outlast the request that follows, and
  // the count is higher for as long as it runs.
  core.command_starts(left);
  requests(1);
  EXPECT_GT(core.entries_kept(), after_a_few);
  core.command_ends(left.id, ms += 1, 0);
  // One more request after the command's end, so that the count is taken in the same state as the
  // first time: right after a request whose own commands have all ended.
  requests(1);
  EXPECT_EQ(core.entries_kept(), after_a_few);
  EXPECT_EQ(core.command_ends(left.id, ms += 1, 0), 0);  // a second end of it is not taken
}

// The counts come from the requests as they were decided, judged again
// ones included, with no request kept to count them from.
TEST(RunCore, CountsFollowTheRequestsJudgedAgain) {
  core_under_test run;
  run.request(plan("a"), {"5\n"}, 0);
  // Lines that came later: a measurement that holds (outcome stays), then
  // one that does not (it fails now).
  mmi::request_plan later = plan("a", {"@ m  ([0-9])  >= 1"});
  // Returns whether the request passes now. The reply was 5, so m, with a limit of >= 1, holds.
  EXPECT_TRUE(run.core.expectations_came_late(later.expected));
  // The list repeats m because it is the request's full set of expectations and not an addition. n
  // reads the same 5 against >= 9 and turns the pass into a failure.
  mmi::request_plan even_later = plan("a", {"@ m  ([0-9])  >= 1", "@ n  ([0-9])  >= 9"});
  EXPECT_FALSE(run.core.expectations_came_late(even_later.expected));
  run.request(plan("b"), {}, -1);
  run.core.claim_ending();
  run.core.record_ending(mmi::ending::completed, 0, 0, {plan("c")}, 2000);
  EXPECT_EQ(run.core.finish(2000), mmi::kExitFailed);
  const mmi::run& whole = run.recorder.whole();
  // Counted afresh from the recorded run, to be set against the tally that the core kept while
  // requests were changing their outcome.
  mmi::tally recounted = mmi::count(whole);
  mmi::tally kept = run.listener.counted_at_end;
  // The pass first counted for a has to be taken back when it fails later, which leaves a and b as
  // the two failures and c as not run.
  EXPECT_EQ(kept.passed, 0);
  EXPECT_EQ(kept.failed, 2);
  EXPECT_EQ(kept.not_run, 1);
  // m and n once each. The first late judgement had already counted m, so counts that were only
  // added to would give 3.
  EXPECT_EQ(kept.measurements, 2);
  EXPECT_EQ(kept.out_of_limits, 1);
  EXPECT_EQ(kept.requests(), 3);
  EXPECT_EQ(recounted.passed, kept.passed);
  EXPECT_EQ(recounted.failed, kept.failed);
  EXPECT_EQ(recounted.measurements, kept.measurements);
  EXPECT_EQ(recounted.out_of_limits, kept.out_of_limits);
  // The two late judgements are told apart: the first left the outcome as it was and is heard as
  // judged again, the second changed it and is heard as a correction.
  EXPECT_THAT(run.listener.heard, ::testing::Contains("request_judged_again 1"));
  EXPECT_THAT(run.listener.heard, ::testing::Contains("request_corrected 1 fail"));
}

}  // namespace
