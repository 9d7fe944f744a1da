// mmi-host with the real build/mmi_wifi.so: the frame's promises as a
// script sees them, and the trace of a simulated run. Each request costs
// the module's 500 ms pause, so these stay few.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using mmi_test::host_result;
using mmi_test::run_host;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests start mmi-host through run_host with the real Wi-Fi module and judge its exit status,
// both output streams and the commands it traced. The single tests cover an unknown verb, a silent
// run mode, a traced simulated run and the removal of the temporary phone. The parameterised suite
// then feeds each example script to the simulated phone twice, once with a good radio and once
// with a bad one. Its second pass also reads back the JSON Lines report. The tests share no state,
// so they can run in any order.
TEST(CliRealModule, UnknownVerbLogsItsParametersAndRunsNothing) {
  host_result run = run_host({{"--trace", "foo"}});
  // No reply is not a failure by itself: without --strict the status stays 0.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("WIFI\nfoo\n"));
  // Looked for twice, as text on standard error and in the parsed trace, so that a command run for
  // the verb shows up either way.
  EXPECT_EQ(run.err.find("trace "), std::string::npos) << run.err;
  EXPECT_TRUE(run.trace.empty());
  // An assertion and not an expectation, as requests[0] would read past the end of an empty
  // vector.
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_TRUE(run.requests[0].completed);
}

TEST(CliRealModule, RunModeOneIsSilentAndFails) {
  host_result run = run_host({{"--run-mode", "1", "on"}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // Nothing from the module: only mmi-host's own note and summary.
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           "mmi-host: request 1: on: no reply\n"
                           "mmi-host: 1 request: 0 passed, 1 failed, 0 not run; [0-9.]+ s\n"));
}

TEST(CliRealModule, SimulatedRunTracesTheModulesCommands) {
  mmi_test::scratch_dir dir;
  host_result run =
      run_host({{"--sim-state", dir.path(), "--verdicts", "testmode on", "tx 11n 36 ht20"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.requests.size(), 2u);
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
  // Holds for the whole transmit request, whereas only the first command of the driver load is
  // checked.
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
  // Under --strict a request with no reply and no expectation fails, so a mistyped line in an
  // example cannot pass unnoticed.
  std::vector<std::string> args = {"--sim", "--strict"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  mmi_test::host_invocation invocation{args, script};
  invocation.timeout_seconds = 300;
  mmi_test::host_result run = mmi_test::run_host(invocation);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The measurement count must start with 1 to 9: a script whose measurements were all skipped
  // would report 0 and fail here, even with nothing out of limits.
  EXPECT_THAT(
      run.err,
      ::testing::ContainsRegex(
          "requests?: [0-9]+ passed, 0 failed, 0 not run; [1-9][0-9]* measurements, 0 out of "
          "limits; [0-9.]+ s\n$"));
}

// The same script stops a phone whose receiver hears badly, on the
// measurement that says so; the report keeps each value with its limits.
TEST_P(CliExampleScript, FailsABadRadioOnItsMeasurements) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/run.jsonl";
  // The knobs give a packet error rate of 9997 / (3 + 9997) = 0.9997, the value the wcn and ath
  // rows look for against a limit of 0.08.
  std::vector<std::string> args = {"--sim",          "--sim-knob", "rx.good=3", "--sim-knob",
                                   "rx.errors=9997", "--report",   report};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  mmi_test::host_invocation invocation{args, example_script(GetParam())};
  invocation.timeout_seconds = 300;
  mmi_test::host_result run = mmi_test::run_host(invocation);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  for (const char* named : GetParam().bad_radio_fails) EXPECT_THAT(run.err, HasSubstr(named));
  EXPECT_THAT(run.err, Not(HasSubstr("not as the script expects"))) << "the words still match";

  std::ifstream records(report);
  std::string line;
  int receive_reports = 0;
  while (std::getline(records, line)) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["record"] != "request" || !record.contains("measurements")) continue;
    // The leading space asks for a separate word, as in "rx 36 report".
    if (record["text"].get<std::string>().find(" report") == std::string::npos) continue;
    ++receive_reports;
    EXPECT_EQ(record["outcome"], "fail") << line;
    for (const nlohmann::json& m : record["measurements"]) {
      EXPECT_TRUE(m["value"].is_number()) << m.dump();
      // A limit may have one side. As m is const, operator[] needs the key to exist, so a limit
      // with only a top must still write its low key.
      EXPECT_TRUE(m["low"].is_number() || m["high"].is_number()) << m.dump();
    }
  }
  // Keeps the loop from passing because no record got through the two filters.
  EXPECT_GE(receive_reports, 3);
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
