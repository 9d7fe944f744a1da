// mmi-host with the real build/mmi_wifi.so: the frame's promises as a
// script sees them, the trace of a simulated run, and the simulated
// clock's promise that a run is the same every time, times included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/record_escape.h"
#include "tests/support/host_run.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using mmi_test::host_result;
using mmi_test::run_host;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(CliRealModule, UnknownVerbLogsItsParametersAndRunsNothing) {
  host_result run = run_host({{"--trace", "foo"}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("WIFI\nfoo\n"));
  EXPECT_EQ(run.err.find("trace "), std::string::npos) << run.err;
  EXPECT_TRUE(run.trace.empty());
  ASSERT_EQ(run.requests.size(), 1U);
  EXPECT_TRUE(run.requests[0].completed);
}

TEST(CliRealModule, RunModeOneIsSilentAndFails) {
  host_result run = run_host({{"--run-mode", "1", "on"}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // Nothing from the module: only mmi-host's own note and summary.
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           "mmi-host: request 1: on: no reply\n"
                           "mmi-host: 1 request: 0 passed, 1 failed, 0 not run; [0-9.]+ s\n"
                           "mmi-host: failed:\n"
                           "mmi-host:   request 1: on: verdict fail\n"
                           "mmi-host: ==== 0 passed, 1 failed in [0-9.]+ s ====\n"));
}

TEST(CliRealModule, SimulatedRunTracesTheModulesCommands) {
  mmi_test::scratch_dir dir;
  host_result run =
      run_host({{"--sim-state", dir.path(), "--verdicts", "testmode on", "tx 11n 36 ht20"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.requests.size(), 2U);
  EXPECT_EQ(mmi_test::replies_text(run.requests[0]), "wifi testmode on success!\n");
  EXPECT_EQ(mmi_test::replies_text(run.requests[1]), "wifi tx test 11n 36 ht20 success!\n");
  // The driver load runs on a worker; the transmit row on the request thread.
  auto load = mmi_test::commands_during(run, run.requests[0]);
  ASSERT_FALSE(load.empty());
  EXPECT_EQ(load.front().thread, "worker");
  EXPECT_THAT(load.front().text, HasSubstr("insmod"));
  auto tx = mmi_test::commands_during(run, run.requests[1]);
  ASSERT_FALSE(tx.empty());
  EXPECT_EQ(tx.front().text, "iwpriv wlan0 ftm 1");
  for (const auto& command : tx) EXPECT_EQ(command.thread, "request") << command.text;
  EXPECT_THAT(run.err, HasSubstr("verdict: tx 11n 36 ht20: pass ("));
}

}  // namespace

namespace {

// A --sim run without --sim-state leaves no phone behind, however it ends.
TEST(CliRealModule, TemporaryPhoneIsRemovedAtEveryEnding) {
  // The scratch directory is the child's TMPDIR, so a phone left behind would be found there.
  struct row {
    std::vector<std::string> args;
    int status;
  };
  // Four endings: completed (0), a refused knob (2), a delay of one hour cut off by a timeout of
  // one second (3), and a module path that does not exist (2).
  const row rows[] = {
      {{"--sim", "on"}, 0},
      {{"--sim", "--sim-knob", "bogus=1", "on"}, 2},  // refused before any request
      {{"--sim", "--timeout", "1", "--sim-knob", "delay.iwlist=1h", "on", "state"}, 3},
      {{"--sim", "--module", "/nonexistent/mmi_wifi.so", "on"}, 2},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.args.back());
    mmi_test::scratch_dir dir;
    host_result run = run_host({each.args, "", {{"TMPDIR", dir.path()}}});
    EXPECT_EQ(run.exit_status, each.status) << run.err;
    // Without this, a run that never got as far as a phone would pass the next check too.
    EXPECT_THAT(run.err, HasSubstr("simulated phone"));
    // rmdir refuses a directory that still has entries, so 0 proves that the run left it empty.
    EXPECT_EQ(rmdir(dir.path().c_str()), 0) << "something was left in " << dir.path();
  }
}

// The example scripts pass on the simulated phone of their family: every
// request gives what its script says.
struct example {
  // A file name under tools/examples; its first three letters also name the test instance.
  const char* script;
  std::vector<std::string> args;
  // With a radio that hears 3 good frames and 9997 bad ones: what standard
  // error must name.
  std::vector<const char*> bad_radio_fails;
};

// A file that cannot be opened gives an empty script, which the passing test asserts against
// before it runs anything.
std::string example_script(const example& each) {
  std::ifstream file(std::string(SOURCE_DIR) + "/tools/examples/" + each.script);
  std::stringstream script;
  script << file.rdbuf();
  return script.str();
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of example; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const example& each, std::ostream* out) { *out << each.script; }

class CliExampleScript : public ::testing::TestWithParam<example> {};

TEST_P(CliExampleScript, PassesOnTheSimulatedPhone) {
  std::string script = example_script(GetParam());
  ASSERT_FALSE(script.empty());
  std::vector<std::string> args = {"--sim", "--strict"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  mmi_test::host_invocation invocation{args, script};
  mmi_test::host_result run = mmi_test::run_host(invocation);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(
      run.err,
      ::testing::ContainsRegex(
          "requests?: [0-9]+ passed, 0 failed, 0 not run; [1-9][0-9]* measurements, 0 out of "
          "limits; [0-9.]+ s\nmmi-host: ==== [0-9]+ passed in [0-9.]+ s ====\n$"));
}

// The same script stops a phone whose receiver hears badly, on the
// measurement that says so; the report keeps each value with its limits.
TEST_P(CliExampleScript, FailsABadRadioOnItsMeasurements) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/run.jsonl";
  std::vector<std::string> args = {"--sim",          "--sim-knob", "rx.good=3", "--sim-knob",
                                   "rx.errors=9997", "--report",   report,      "--verdicts"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  mmi_test::host_invocation invocation{args, example_script(GetParam())};
  mmi_test::host_result run = mmi_test::run_host(invocation);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  for (const char* named : GetParam().bad_radio_fails) EXPECT_THAT(run.err, HasSubstr(named));
  EXPECT_THAT(run.err, Not(HasSubstr("not as the script expects"))) << "the words still match";

  std::ifstream records(report);
  std::string line;
  int receive_reports = 0;
  // No line says "pass" for a request that failed (the module's verdict is
  // pass), and the recap after the summary names each, once.
  std::string recap = run.err.substr(std::min(run.err.size(), run.err.find("mmi-host: failed:\n")));
  int failed = 0;
  while (std::getline(records, line)) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["record"] == "request" && record["outcome"] != "pass") {
      ++failed;
      std::string named = "line " + std::to_string(record["line"].get<int>()) + ": " +
                          record["text"].get<std::string>() + ": ";
      std::string verdict = "verdict: " + record["text"].get<std::string>() + ": ";
      EXPECT_THAT(run.err, HasSubstr(verdict + "fail (module: pass; ")) << named;
      EXPECT_THAT(run.err, Not(HasSubstr(verdict + "pass"))) << named;
      std::size_t at = recap.find("mmi-host:   " + named);
      EXPECT_NE(at, std::string::npos) << named << " in\n" << recap;
      EXPECT_EQ(recap.find("mmi-host:   " + named, at + 1), std::string::npos) << named;
    }
    if (record["record"] != "request" || !record.contains("measurements")) continue;
    if (record["text"].get<std::string>().find(" report") == std::string::npos) continue;
    ++receive_reports;
    EXPECT_EQ(record["outcome"], "fail") << line;
    for (const nlohmann::json& m : record["measurements"]) {
      EXPECT_TRUE(m["value"].is_number()) << m.dump();
      EXPECT_TRUE(m["low"].is_number() || m["high"].is_number()) << m.dump();
    }
  }
  EXPECT_GE(receive_reports, 3);
  EXPECT_GE(failed, receive_reports);
  EXPECT_THAT(run.err,
              ::testing::ContainsRegex("mmi-host: ==== [0-9]+ passed, " + std::to_string(failed) +
                                       " failed in [0-9.]+ s ====\n$"));
}

INSTANTIATE_TEST_SUITE_P(
    Families, CliExampleScript,
    ::testing::Values(
        example{"wcn-factory.txt",
                {},
                {"rx 36 report: measurement rx_good: 3 packets is below its limit >= 400 packets",
                 "measurement rx_err: 9997 packets is above its limit <= 40 packets",
                 "measurement per: 0.9997 is above its limit <= 0.08"}},
        example{"bcm-factory.txt",
                {"--sim-knob", "chip=bcm", "--dispatch", "bcm"},
                {"measurement rx_ucast: 3 packets is below its limit >= 400 packets",
                 "measurement rx_err: 9997 packets is above its limit <= 40 packets"}},
        example{"ath-factory.txt",
                {"--sim-knob", "chip=ath", "--dispatch", "ath"},
                {"measurement rx_good: 3 packets is below its limit >= 400 packets",
                 "measurement per: 0.9997 is above its limit <= 0.08"}}),
    [](const ::testing::TestParamInfo<example>& info) {
      // Gives wcn, bcm and ath. Test names may not hold the '-' and '.' of the file name, and they
      // must differ, so a new script needs its own first three letters.
      return std::string(info.param.script).substr(0, 3);
    });

}  // namespace

namespace {

using json = nlohmann::json;

// A run on the simulated clock, less what two runs of one script may
// rightly differ in: their paths (a scratch directory each), run ids, UTC
// stamps and the clock's epoch (the machine's CLOCK_MONOTONIC at the
// start). So every time is taken from the run's start, paths read DIR, run
// ids and UTC stamps are left out; everything else stays as written.
struct recorded_run {
  mmi_test::process_result ended;
  std::string err;                     // paths read DIR
  std::vector<std::string> trace;      // the shim's records, times from the start
  std::vector<std::string> reply_log;  // likewise
  std::vector<json> report;            // likewise, without run_id and *_utc
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string ms_from(double ms, double start_ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms - start_ms);
  return text;
}

// Tab-separated records with the time in field `at`, the time taken from
// the start.
std::vector<std::string> records_from(const std::string& text, std::size_t at, double start_ms) {
  std::vector<std::string> records;
  for (const std::string& line : mmi_test::lines_of(text)) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    EXPECT_GT(fields.size(), at) << line;
    if (fields.size() <= at) continue;
    fields[at] = ms_from(std::strtod(fields[at].c_str(), nullptr), start_ms);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) joined += (i > 0 ? "\t" : "") + fields[i];
    records.push_back(joined);
  }
  return records;
}

// Recursive: a record's fields nest as deep as the report writes them.
void from_the_start(json* value, double start_ms,  // NOLINT(misc-no-recursion)
                    const std::string& dir) {
  if (value->is_object()) {
    for (auto field = value->begin(); field != value->end();) {
      const std::string& key = field.key();
      bool utc = key.size() > 4 && key.compare(key.size() - 4, 4, "_utc") == 0;
      if (utc || key == "run_id") {
        field = value->erase(field);
        continue;
      }
      // A reply's "ms" is a time; a pause's is its length.
      bool time = key == "start_ms" || key == "end_ms" || (key == "ms" && value->contains("text"));
      if (time && field->is_number())
        *field = field->get<double>() - start_ms;
      else
        from_the_start(&*field, start_ms, dir);
      ++field;
    }
  } else if (value->is_array()) {
    for (json& item : *value) from_the_start(&item, start_ms, dir);
  } else if (value->is_string()) {
    *value = replaced(value->get<std::string>(), dir, "DIR");
  }
}

recorded_run run_on_the_simulated_clock(const std::vector<std::string>& options,
                                        const std::string& script) {
  mmi_test::scratch_dir dir;
  const std::string report = dir.path() + "/report.jsonl";
  const std::string reply_log = dir.path() + "/replies";
  const std::string trace = dir.path() + "/trace";
  std::vector<std::string> args = {"--sim-state", dir.path() + "/phone",
                                   "--clock",     "simulated",
                                   "--trace",     "--verdicts",
                                   "--report",    report,
                                   "--reply-log", reply_log,
                                   "-f",          dir.file_with("script.txt", script)};
  args.insert(args.end(), options.begin(), options.end());
  mmi_test::process_setup setup;
  setup.env = {{"MMI_TRACE_FILE", trace}};
  setup.timeout_s = 120;
  recorded_run run;
  run.ended = mmi_test::spawn_host(setup, args);
  run.err = replaced(run.ended.err, dir.path(), "DIR");
  for (const std::string& line : mmi_test::lines_of(mmi_test::read_file(report)))
    run.report.push_back(json::parse(line, nullptr, false));
  if (run.report.empty() || !run.report.front().contains("start_ms")) {
    ADD_FAILURE() << "no report header: " << run.ended.err;
    return run;
  }
  double start_ms = run.report.front()["start_ms"].get<double>();
  for (json& record : run.report) from_the_start(&record, start_ms, dir.path());
  run.trace = records_from(mmi_test::read_file(trace), 0, start_ms);
  run.reply_log = records_from(mmi_test::read_file(reply_log), 1, start_ms);
  return run;
}

// The same script on a fresh phone, twice, on the simulated clock: the same
// replies, verdicts, commands in the same order with the same ids, at the
// same times, in the trace, the reply log, the report and on standard
// error, whatever else the machine is doing. Scripts with what moves the
// clock: workers that outlive their requests, a pause line, a retry, the
// module's polls, and a stop by --timeout with the teardown after it.
TEST(CliSimulatedClock, TheSameScriptGivesTheSameRunTwice) {
  struct row {
    const char* name;
    const char* script;
    std::vector<std::string> options;
    int status;
  };
  // clang-format off
  const row rows[] = {
    {"a pause, a retried join, test mode",
     "on\n  > WIFI on success!\nstate\npause 250\nconnect 5G\n  retry 2 after 300\n"
     "  > WIFI connect softap success!\noff\ntestmode on\ntx 11n 36 ht20\nrx 36 report\ntestmode off\n",
     {"--sim-knob", "assoc.refuse=1"}, 0},
    {"workers that outlive their requests", "on\nnst on\nnst on\nstate\noff\nstate\n",
     {"--sim-knob", "chip=bcm", "--dispatch", "bcm"}, 0},
    {"a hung scan stopped by --timeout, then the teardown",
     "on\nstate\nconnect 5G\nteardown:\npause 1000\ntestmode off\n",
     {"--sim-knob", "delay.iwlist=1h", "--timeout", "5"}, 3},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    recorded_run first = run_on_the_simulated_clock(each.options, each.script);
    recorded_run second = run_on_the_simulated_clock(each.options, each.script);
    EXPECT_EQ(first.ended.status, each.status) << first.ended.err;
    EXPECT_EQ(second.ended.status, each.status) << second.ended.err;
    ASSERT_FALSE(first.report.empty());
    EXPECT_EQ(first.report.front()["clock"], "simulated");
    EXPECT_FALSE(first.trace.empty());
    EXPECT_EQ(first.trace, second.trace);
    EXPECT_FALSE(first.reply_log.empty());
    EXPECT_EQ(first.reply_log, second.reply_log);
    ASSERT_EQ(first.report.size(), second.report.size());
    for (std::size_t i = 0; i < first.report.size(); ++i)
      EXPECT_EQ(first.report[i], second.report[i]) << "record " << i;
    EXPECT_EQ(first.ended.out, second.ended.out);
    EXPECT_EQ(first.err, second.err);
  }
}

}  // namespace
