// The script's flow on the simulated phone with the real module: a teardown
// that runs however the main part ended (and leaves the radio off), retry
// lines, pauses, --repeat, --only and --skip, each seen in the report, the
// JUnit file and the picture as a line station reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// ThreadSanitizer runs a signal's handler only once the thread the kernel
// gave it to comes out of its call; a request thread blocked reading a hung
// tool's pipe never does, so a signal to mmi-host alone waits as long as
// the tool. A signal to the group ends the tool and arrives.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsWaitForBlockedThreads = true;
#else
constexpr bool kSignalsWaitForBlockedThreads = false;
#endif

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run: the script from a file (-f) or on standard input, on a phone
// whose state is kept in the scratch directory, with every output file. On
// the simulated clock unless the options name a clock: its times are then
// exactly the module's pauses, the tools' delays and the script's bounds.
struct flow_run {
  std::string script;
  std::vector<std::string> options;
  std::vector<std::string> knobs;
  bool on_stdin = false;
  int signal = 0;  // sent once the scan tool runs
  bool signal_group = false;
  int signal_at_request = 1;  // or once this many requests have begun
};

struct flow_result {
  mmi_test::process_result ended;
  std::vector<json> records;  // the report's, in order
  std::string phone_state;
  std::string junit;
  std::string picture;

  [[nodiscard]] std::vector<json> requests() const {
    std::vector<json> found;
    for (const json& r : records) {
      if (r["record"] == "request") found.push_back(r);
    }
    return found;
  }
  [[nodiscard]] json end() const { return records.empty() ? json() : records.back(); }
  // "text outcome" of each request record, " (teardown)" after a teardown's.
  [[nodiscard]] std::vector<std::string> outcomes() const {
    std::vector<std::string> found;
    for (const json& q : requests()) {
      found.push_back(q["text"].get<std::string>() + " " + q["outcome"].get<std::string>() +
                      (q.value("teardown", false) ? " (teardown)" : ""));
    }
    return found;
  }
  // The radio is off: the simulated phone holds no driver module.
  [[nodiscard]] bool radio_off() const {
    return phone_state.find("\nmod.") == std::string::npos && phone_state.rfind("mod.", 0) != 0;
  }
};

flow_result run_flow(const flow_run& run) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/report.jsonl";
  std::string junit = dir.path() + "/junit.xml";
  std::string picture = dir.path() + "/timeline.svg";
  std::string phone = dir.path() + "/phone";
  std::vector<std::string> args = {"--sim-state", phone,        "--report", report,      "--junit",
                                   junit,         "--timeline", picture,    "--verdicts"};
  for (const std::string& knob : run.knobs) args.insert(args.end(), {"--sim-knob", knob});
  if (std::none_of(run.options.begin(), run.options.end(),
                   [](const std::string& option) { return option.rfind("--clock", 0) == 0; }))
    args.insert(args.end(), {"--clock", "simulated"});
  args.insert(args.end(), run.options.begin(), run.options.end());
  mmi_test::process_setup setup;
  if (run.on_stdin) {
    setup.stdin_text = run.script;
  } else {
    args.insert(args.end(), {"-f", dir.file_with("script.txt", run.script)});
  }
  setup.signal = run.signal;
  setup.signal_group = run.signal_group;
  if (run.signal != 0) setup.signal_when_running = "iwlist";
  if (run.signal != 0 && run.signal_at_request > 1) {
    // Once that many requests have begun, as the reply log tells.
    std::string reply_log = dir.path() + "/replies.log";
    args.insert(args.end(), {"--reply-log", reply_log});
    setup.signal_when = [reply_log, &run] {
      std::istringstream lines(read_whole(reply_log));
      int begun = 0;
      for (std::string line; std::getline(lines, line);) begun += line.rfind("B\t", 0) == 0 ? 1 : 0;
      return begun >= run.signal_at_request;
    };
  }
  setup.timeout_s = 60;
  flow_result result;
  result.ended = mmi_test::spawn_host(setup, args);
  std::istringstream lines(read_whole(report));
  for (std::string line; std::getline(lines, line);) result.records.push_back(json::parse(line));
  result.phone_state = read_whole(phone + "/phone.state");
  result.junit = read_whole(junit);
  result.picture = read_whole(picture);
  return result;
}

// Normal mode, a scan, a join; the teardown turns the radio off.
constexpr char kMainAndTeardown[] =
    "on\n"
    "  > WIFI on success!\n"
    "state\n"
    "  ~ wifi scan ap count: [1-9][0-9]*\n"
    "  >\n"
    "  > WIFI test success!\n"
    "connect 5G\n"
    "  > WIFI connect softap success!\n"
    "teardown:\n"
    "testmode off\n"
    "  > wifi testmode off success!\n";

TEST(ScriptFlow, TheTeardownRunsHoweverTheMainPartEnded) {
  struct row {
    const char* name;
    flow_run run;
    int status;
    std::vector<std::string> outcomes;
    const char* ended;
  };
  const std::string teardown_ran = "testmode off pass (teardown)";
  // The signal rows on the real clock: the signal comes while the scan
  // truly hangs. On the simulated clock nothing else would wait, and the
  // scan's hour would pass at once.
  const std::vector<std::string> real_clock = {"--clock", "real"};
  // clang-format off
  const row rows[] = {
    {"all passed",
     {kMainAndTeardown, {}, {}},
     0, {"on pass", "state pass", "connect 5G pass", teardown_ran}, "completed"},
    {"a failure under --fail-fast",
     {kMainAndTeardown, {"--fail-fast"}, {"aps.count=0"}},
     1, {"on pass", "state fail", "connect 5G not_run", teardown_ran}, "failed_fast"},
    {"a hung scan past --timeout",
     {kMainAndTeardown, {"--timeout", "5"}, {"delay.iwlist=1h"}},
     3, {"on pass", "state timeout", "connect 5G not_run", teardown_ran}, "timed_out"},
    {"SIGINT to mmi-host mid-scan",
     {kMainAndTeardown, real_clock, {"delay.iwlist=1h"}, false, SIGINT, false},
     130, {"on pass", "state interrupted", "connect 5G not_run", teardown_ran}, "interrupted"},
    {"Ctrl-C: SIGINT to the group, the scan too",
     {kMainAndTeardown, real_clock, {"delay.iwlist=1h"}, false, SIGINT, true},
     130, {"on pass", "state interrupted", "connect 5G not_run", teardown_ran}, "interrupted"},
    {"SIGTERM to mmi-host mid-scan",
     {kMainAndTeardown, real_clock, {"delay.iwlist=1h"}, false, SIGTERM, false},
     143, {"on pass", "state interrupted", "connect 5G not_run", teardown_ran}, "interrupted"},
    {"a refused line of a script on standard input",
     {"on\n  = PAS\nstate\nteardown:\ntestmode off\n", {}, {}, true},
     2, {"on pass", "state not_run", teardown_ran}, "bad_input"},
    {"a teardown that fails fails the run",
     {"on\nteardown:\ntestmode off\n  = fail\n", {}, {}},
     1, {"on pass", "testmode off fail (teardown)"}, "completed"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    if (each.run.signal != 0 && !each.run.signal_group && kSignalsWaitForBlockedThreads) {
      std::printf("skipped under ThreadSanitizer: %s (a signal to mmi-host alone)\n", each.name);
      continue;
    }
    flow_result got = run_flow(each.run);
    EXPECT_EQ(got.ended.status, each.status) << got.ended.err;
    EXPECT_THAT(got.outcomes(), ElementsAreArray(each.outcomes)) << got.ended.err;
    EXPECT_EQ(got.end()["ended"], each.ended);
    EXPECT_TRUE(got.radio_off()) << got.phone_state;
    EXPECT_THAT(got.junit, HasSubstr("<property name=\"teardown\" value=\"true\"/>"));
    EXPECT_THAT(got.picture, HasSubstr(" teardown "));
    EXPECT_TRUE(got.ended.left.empty());
  }
}

// After a stop the teardown has its own bound, counted from the stop: one
// that hangs as well ends the run there. On the simulated clock exactly
// there; and once on the real clock, the watchdog's real-time path, after a
// Ctrl-C (a signal to real processes) and within a generous while.
TEST(ScriptFlow, AHungTeardownEndsAtItsBound) {
  struct row {
    const char* name;
    flow_run run;
    int status;
    std::vector<std::string> outcomes;
    bool exact;  // else a bound far above what a loaded machine needs
  };
  const char* script = "on\nstate\nteardown:\nstate\ntestmode off\n";
  // clang-format off
  const row rows[] = {
    {"a timeout, then the teardown's scan hangs too",
     {script, {"--timeout", "5", "--teardown-timeout", "2"}, {"delay.iwlist=1h"}},
     3, {"on pass", "state timeout", "state timeout (teardown)", "testmode off not_run (teardown)"}, true},
    // Ctrl-C: the hung scan ends with it, and the teardown's hangs again.
    {"Ctrl-C on the real clock, then the teardown's scan hangs too",
     {script, {"--clock", "real", "--teardown-timeout", "2"}, {"delay.iwlist=1h"}, false, SIGINT, true},
     130, {"on pass", "state interrupted", "state interrupted (teardown)", "testmode off not_run (teardown)"}, false},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    flow_result got = run_flow(each.run);
    EXPECT_EQ(got.ended.status, each.status) << got.ended.err;
    EXPECT_THAT(got.outcomes(), ElementsAreArray(each.outcomes));
    std::vector<json> requests = got.requests();
    ASSERT_EQ(requests.size(), 4U);
    double since_the_stop =
        requests[2]["end_ms"].get<double>() - requests[1]["end_ms"].get<double>();
    if (each.exact) {
      EXPECT_EQ(since_the_stop, 2000);
    } else {
      EXPECT_GE(since_the_stop, 2000);
      EXPECT_LT(since_the_stop, 30000);
    }
    EXPECT_TRUE(got.ended.left.empty());
  }
}

// --timeout stops a request whose tool hangs (a day's delay) when its time
// is up, counted from the request's start; the module then finishes the
// request (its 500 ms pause at the end) before the teardown's first
// request begins. Exactly so on the simulated clock; once on the real
// clock too, the watchdog's real-time path, within generous bounds.
TEST(ScriptFlow, ATimeoutEndsTheHungRequestAtItsBound) {
  struct row {
    const char* name;
    std::vector<std::string> options;
    bool exact;
  };
  const row rows[] = {
      {"the simulated clock", {"--timeout", "2"}, true},
      {"the real clock", {"--clock", "real", "--timeout", "2"}, false},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    flow_result got =
        run_flow({"on\nstate\nteardown:\ntestmode off\n", each.options, {"delay.iwlist=24h"}});
    EXPECT_EQ(got.ended.status, 3) << got.ended.err;
    EXPECT_THAT(got.outcomes(),
                ElementsAreArray({"on pass", "state timeout", "testmode off pass (teardown)"}));
    EXPECT_THAT(got.ended.err, HasSubstr("line 2: state: timed out after 2 s"));
    std::vector<json> requests = got.requests();
    ASSERT_EQ(requests.size(), 3U);
    double ran = requests[1]["end_ms"].get<double>() - requests[1]["start_ms"].get<double>();
    double teardown_after =
        requests[2]["start_ms"].get<double>() - requests[1]["end_ms"].get<double>();
    if (each.exact) {
      EXPECT_EQ(ran, 2000);
      EXPECT_EQ(teardown_after, 500);
    } else {
      EXPECT_GE(ran, 2000);
      EXPECT_LT(ran, 30000);
      EXPECT_GE(teardown_after, 500);
      EXPECT_LT(teardown_after, 30000);
    }
    EXPECT_TRUE(got.radio_off()) << got.phone_state;
    EXPECT_TRUE(got.ended.left.empty());
  }
}

// A signal that comes while the teardown runs (after a timeout stopped the
// main part) ends the run at once, long before the teardown's bound. On
// the real clock: the signal goes to real processes while the teardown's
// scan hangs, which on the simulated clock would reach the bound at once.
TEST(ScriptFlow, ASignalDuringTheTeardownEndsTheRunAtOnce) {
  flow_run run{"on\nstate\nteardown:\nstate\ntestmode off\n",
               {"--clock", "real", "--timeout", "2", "--teardown-timeout", "600"},
               {"delay.iwlist=1h"},
               false,
               SIGTERM,
               true,
               3};
  flow_result got = run_flow(run);
  EXPECT_EQ(got.ended.status, 143) << got.ended.err;
  EXPECT_THAT(got.outcomes(),
              ElementsAreArray({"on pass", "state timeout", "state interrupted (teardown)",
                                "testmode off not_run (teardown)"}));
  EXPECT_EQ(got.end()["ended"], "interrupted");
  EXPECT_LT(got.ended.seconds, 300) << "it waited for the teardown's bound";
  EXPECT_TRUE(got.ended.left.empty());
}

TEST(ScriptFlow, ARetriedRequestIsDecidedByItsLastAttempt) {
  struct row {
    const char* name;
    std::vector<std::string> knobs;
    std::vector<std::string> attempts;  // each attempt's outcome
    int status;
  };
  // clang-format off
  const row rows[] = {
    {"the first join refused, the second passes", {"assoc.refuse=1"},     {"fail", "pass"},         0},
    {"every join refused: the last attempt fails", {"assoc.after=never"}, {"fail", "fail", "fail"}, 1},
    {"a pass at once is the only attempt",         {},                    {"pass"},                 0},
  };
  // clang-format on
  constexpr double kRetryAfterMs = 300;  // the script's
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    flow_result got =
        run_flow({"on\nconnect 5G\n  retry 2 after 300\n  > WIFI connect softap success!\noff\n",
                  {},
                  each.knobs});
    EXPECT_EQ(got.ended.status, each.status) << got.ended.err;
    std::vector<std::string> attempts;
    std::vector<json> connects;
    for (const json& q : got.requests()) {
      if (q["text"] != "connect 5G") continue;
      connects.push_back(q);
      attempts.push_back(q["outcome"]);
    }
    EXPECT_THAT(attempts, ElementsAreArray(each.attempts));
    for (std::size_t n = 0; n < connects.size(); ++n) {
      EXPECT_EQ(connects[n]["index"], 2);
      EXPECT_EQ(connects[n]["attempt"], n + 1);
      EXPECT_EQ(connects[n]["final"], n + 1 == connects.size());
      if (n > 0) {
        EXPECT_EQ(connects[n]["start_ms"].get<double>() - connects[n - 1]["end_ms"].get<double>(),
                  kRetryAfterMs);
      }
    }
    // A retried request counts once, by its last attempt.
    json end = got.end();
    EXPECT_EQ(end["passed"].get<int>() + end["failed"].get<int>(), 3);
    EXPECT_EQ(end["failed"], each.status == 0 ? 0 : 1);
    EXPECT_THAT(got.ended.err, HasSubstr("mmi-host: 3 requests: "));
    // One test case, every attempt in its output.
    std::size_t cases = 0;
    for (std::size_t at = got.junit.find("<testcase name=\"connect 5G\""); at != std::string::npos;
         at = got.junit.find("<testcase name=\"connect 5G", at + 1))
      ++cases;
    EXPECT_EQ(cases, 1U);
    for (std::size_t n = 0; n < each.attempts.size() && each.attempts.size() > 1; ++n) {
      EXPECT_THAT(got.junit,
                  HasSubstr("attempt " + std::to_string(n + 1) + ": " + each.attempts[n]));
    }
    // A band and a table row per attempt, and nothing else of request 2.
    std::size_t bands = 0;
    const std::string band = "<g class=\"request\" data-index=\"2\"";
    for (std::size_t at = got.picture.find(band); at != std::string::npos;
         at = got.picture.find(band, at + 1))
      ++bands;
    EXPECT_EQ(bands, each.attempts.size());
    if (each.attempts.size() > 1) {
      EXPECT_THAT(got.picture, HasSubstr(">2 try 2 "));
      EXPECT_THAT(got.picture, HasSubstr(" 2 connect 5G (try 2) "));
    }
  }
}

// A pause calls nothing and takes exactly its time, from the end of the
// request before it to the start of the next; the report and the picture
// show it.
TEST(ScriptFlow, APauseWaitsWithoutCallingTheModule) {
  flow_result got = run_flow({"on\npause 1500\nstate\n", {}, {}});
  EXPECT_EQ(got.ended.status, 0) << got.ended.err;
  std::vector<json> requests = got.requests();
  ASSERT_EQ(requests.size(), 2U);
  ASSERT_TRUE(requests[1].contains("pauses")) << requests[1].dump();
  const json& pause = requests[1]["pauses"][0];
  EXPECT_EQ(pause["line"], 2);
  EXPECT_EQ(pause["ms"], 1500);
  EXPECT_EQ(pause["start_ms"].get<double>(), requests[0]["end_ms"].get<double>());
  EXPECT_EQ(pause["end_ms"].get<double>() - pause["start_ms"].get<double>(), 1500);
  EXPECT_EQ(requests[1]["start_ms"].get<double>(), pause["end_ms"].get<double>());
  for (const json& c : requests[1]["commands"]) {
    EXPECT_GE(c["start_ms"].get<double>(), pause["end_ms"].get<double>()) << c.dump();
  }
  EXPECT_FALSE(requests[0].contains("pauses"));
  EXPECT_THAT(got.picture, HasSubstr("<g class=\"pause\" data-line=\"2\">"));
}

// The script's own waits on the machine's time, deliberately on the real
// clock: a retry and a pause take at least their time, and no more than a
// generous while on a loaded machine. The unknown verb, sent on purpose,
// answers nothing, so "> x" fails both attempts.
TEST(ScriptFlow, ARetryAndAPauseWaitOnTheRealClock) {
  constexpr double kGenerousMs = 20000;
  flow_result got = run_flow({"foo\n  retry 1 after 300\n  > x\npause 250\nfoo\n",
                              {"--clock", "real", "--allow-unknown"},
                              {}});
  EXPECT_EQ(got.ended.status, 1) << got.ended.err;
  EXPECT_THAT(got.outcomes(), ElementsAreArray({"foo fail", "foo fail", "foo pass"}));
  std::vector<json> requests = got.requests();
  ASSERT_EQ(requests.size(), 3U);
  double retried_after =
      requests[1]["start_ms"].get<double>() - requests[0]["end_ms"].get<double>();
  EXPECT_GE(retried_after, 300);
  EXPECT_LT(retried_after, 300 + kGenerousMs);
  ASSERT_TRUE(requests[2].contains("pauses")) << requests[2].dump();
  const json& pause = requests[2]["pauses"][0];
  double paused = pause["end_ms"].get<double>() - pause["start_ms"].get<double>();
  EXPECT_GE(paused, 250);
  EXPECT_LT(paused, 250 + kGenerousMs);
  EXPECT_GE(pause["start_ms"].get<double>(), requests[1]["end_ms"].get<double>());
  EXPECT_LE(pause["end_ms"].get<double>(), requests[2]["start_ms"].get<double>());
  EXPECT_EQ(got.records.front()["clock"], "real");
}

// After a stop the teardown's pauses still take their whole time: they let
// a driver's unload finish.
TEST(ScriptFlow, APauseInTheTeardownAfterATimeoutIsMadeWhole) {
  flow_result got = run_flow({"on\nstate\nteardown:\npause 1000\ntestmode off\n",
                              {"--timeout", "5"},
                              {"delay.iwlist=1h"}});
  EXPECT_EQ(got.ended.status, 3) << got.ended.err;
  std::vector<json> requests = got.requests();
  ASSERT_EQ(requests.size(), 3U);
  ASSERT_TRUE(requests[2].contains("pauses")) << requests[2].dump();
  const json& pause = requests[2]["pauses"][0];
  EXPECT_EQ(pause["teardown"], true);
  EXPECT_EQ(pause["end_ms"].get<double>() - pause["start_ms"].get<double>(), 1000);
  EXPECT_EQ(requests[2]["start_ms"].get<double>(), pause["end_ms"].get<double>());
  EXPECT_EQ(requests[2]["outcome"], "pass");
  EXPECT_TRUE(got.radio_off()) << got.phone_state;
}

TEST(ScriptFlow, RepeatRunsTheMainPartInRoundsAndTheTeardownOnce) {
  flow_result got = run_flow({"on\noff\nteardown:\ntestmode off\n", {"--repeat", "3"}, {}});
  EXPECT_EQ(got.ended.status, 0) << got.ended.err;
  std::vector<std::string> seen;
  int index = 0;
  for (const json& q : got.requests()) {
    EXPECT_EQ(q["index"], ++index);
    seen.push_back(q["text"].get<std::string>() + " " +
                   (q.contains("round") ? std::to_string(q["round"].get<int>()) : "-"));
  }
  EXPECT_THAT(seen, ElementsAreArray(
                        {"on 1", "off 1", "on 2", "off 2", "on 3", "off 3", "testmode off -"}));
  EXPECT_THAT(got.ended.err, HasSubstr("mmi-host: 7 requests: 7 passed, 0 failed, 0 not run"));
  EXPECT_EQ(got.records.front()["record"], "header");
  EXPECT_EQ(std::count_if(got.records.begin(), got.records.end(),
                          [](const json& r) { return r["record"] == "header"; }),
            1);
}

TEST(ScriptFlow, OnlyAndSkipLeaveRequestsOutAsSkipped) {
  const std::string script =
      "testmode on\n"
      "  > wifi testmode on success!\n"
      "tx 11b 1\n"
      "  > wifi tx test 11b 1 success!\n"
      "tx 11g 7\n"
      "  > a line it would never give\n"
      "rx 36 on\n"
      "teardown:\n"
      "testmode off\n";
  flow_result got = run_flow(
      {script,
       {"--only", "testmode*", "--only", "tx *", "--skip", "*11g*", "--skip", "testmode off"},
       {}});
  EXPECT_EQ(got.ended.status, 0) << got.ended.err;
  EXPECT_THAT(got.outcomes(),
              ElementsAreArray({"testmode on pass", "tx 11b 1 pass", "tx 11g 7 skipped",
                                "rx 36 on skipped", "testmode off pass (teardown)"}));
  for (const json& q : got.requests()) {
    if (q["outcome"] == "skipped") {
      EXPECT_FALSE(q.contains("start_ms")) << q.dump();
    }
  }
  EXPECT_EQ(got.end()["skipped"], 2);
  EXPECT_EQ(got.end()["not_run"], 0);
  EXPECT_THAT(got.ended.out, Not(HasSubstr("11g")));
  EXPECT_THAT(got.ended.out, Not(HasSubstr("rx 36")));
  EXPECT_THAT(got.junit, HasSubstr("<skipped message=\"left out by --only or --skip\"/>"));
  EXPECT_THAT(got.ended.err, HasSubstr("5 requests: 3 passed, 0 failed, 0 not run, 2 skipped"));
}

}  // namespace
