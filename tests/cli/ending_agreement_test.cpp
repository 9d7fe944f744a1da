// However a run ends, its report's end record, its JUnit file and the
// process's exit status say the same: the ending and the status. Each row
// is one event the run's core turns into them (a failure, an unread key
// under --strict, a --limits name of no measurement, a signal, a timeout,
// a file that could not be written); a file on /dev/full cannot hold its
// own, and the others then agree with the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr char kFull[] = "/dev/full";

json end_record(const std::string& path) {
  std::istringstream lines(mmi_test::read_file(path));
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  return json::parse(last, nullptr, false);
}

// The suite's property of this name, or "" when it has none.
std::string junit_property(const std::string& xml, const std::string& name) {
  const std::string opening = "<property name=\"" + name + "\" value=\"";
  std::size_t start = xml.find(opening);
  if (start == std::string::npos) return "";
  start += opening.size();
  std::size_t end = xml.find("\"/>", start);
  return end == std::string::npos ? "" : xml.substr(start, end - start);
}

TEST(EndingAgreement, ReportJUnitAndExitStatusSayTheSame) {
  mmi_test::scratch_dir dir;
  std::string limits = dir.file_with("limits.txt", "rx_god >= 3\n");
  struct row {
    const char* name;
    std::vector<std::string> args;  // after --module, --report and --junit
    std::string script;             // on standard input when the requests are not arguments
    bool report_lost;               // --report /dev/full
    bool junit_lost;                // --junit /dev/full
    int signal;                     // sent once the module's "sleep" runs; 0: none
    int status;
    const char* ended;
    const char* err_text;  // in standard error
  };
  // clang-format off
  const std::vector<row> rows = {
    {"every request passed", {"lines a"}, "", false, false, 0, 0, "completed", "1 passed"},
    {"a request failed", {"fail"}, "", false, false, 0, 1, "completed", "1 failed"},
    {"--strict, a key never read", {"--strict", "--config", "b=2", "lines a"}, "", false, false, 0,
     2, "bad_input", "--strict: the module never read the configuration key \"b\""},
    {"--limits names no measurement of a streamed script", {"--limits", limits}, "lines a\n",
     false, false, 0, 2, "bad_input", "--limits names rx_god, which is no measurement of the script"},
    {"SIGTERM in a command", {"lines a", "hang"}, "", false, false, SIGTERM, 143, "interrupted",
     "interrupted by SIGTERM"},
    {"a timeout", {"--timeout", "0.5", "hang"}, "", false, false, 0, 3, "timed_out", "timed out"},
    {"the JUnit file lost", {"lines a"}, "", false, true, 0, 5, "completed",
     "cannot write JUnit file /dev/full"},
    {"the JUnit file lost, a request failed", {"fail"}, "", false, true, 0, 5, "completed",
     "cannot write JUnit file /dev/full"},
    {"the report lost", {"lines a"}, "", true, false, 0, 5, "completed",
     "cannot write report /dev/full"},
    {"the JUnit file lost under --strict: the usage error stays", {"--strict", "--config", "b=2",
     "lines a"}, "", false, true, 0, 2, "bad_input", "cannot write JUnit file /dev/full"},
    {"the report lost in a timeout: the timeout stays", {"--timeout", "0.5", "hang"}, "", true,
     false, 0, 3, "timed_out", "cannot write report /dev/full"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    std::string report = each.report_lost ? kFull : dir.path() + "/report.jsonl";
    std::string junit = each.junit_lost ? kFull : dir.path() + "/junit.xml";
    mmi_test::process_setup setup;
    setup.timeout_s = 60;
    setup.stdin_text = each.script;
    if (each.signal != 0) {
      setup.signal = each.signal;
      setup.signal_group = false;
      setup.signal_when_running = "sleep";
    }
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--report",
                                     report,     "--junit",        junit};
    args.insert(args.end(), each.args.begin(), each.args.end());
    mmi_test::process_result result = mmi_test::spawn_host(setup, args);
    EXPECT_EQ(result.status, each.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(each.err_text));
    if (!each.report_lost) {
      json end = end_record(report);
      EXPECT_EQ(end["record"], "end");
      EXPECT_EQ(end["exit_status"], result.status);
      EXPECT_EQ(end["ended"], each.ended);
    }
    if (!each.junit_lost) {
      std::string xml = mmi_test::read_file(junit);
      EXPECT_EQ(junit_property(xml, "exit_status"), std::to_string(result.status)) << xml;
      EXPECT_EQ(junit_property(xml, "ended"), each.ended);
    }
    std::remove((dir.path() + "/report.jsonl").c_str());
    std::remove((dir.path() + "/junit.xml").c_str());
  }
}

// A JUnit file written again as each request ends states no status until
// the run's end: one read mid-run is not taken for the run's last word.
TEST(EndingAgreement, JUnitStatesTheStatusOnlyOnceTheRunEnded) {
  mmi_test::scratch_dir dir;
  std::string junit = dir.path() + "/junit.xml";
  std::string mid_run;
  mmi_test::process_setup setup;
  setup.timeout_s = 60;
  setup.signal = SIGTERM;
  setup.signal_group = false;
  // Once the first request's case is written, while "hang" runs.
  setup.signal_when = [&] {
    mid_run = mmi_test::read_file(junit);
    return mid_run.find("<testcase name=\"lines a\"") != std::string::npos;
  };
  mmi_test::process_result result = mmi_test::spawn_host(
      setup, {"--module", FAKE_MODULE_PATH, "--junit", junit, "lines a", "hang"});
  EXPECT_EQ(result.status, 143) << result.err;
  EXPECT_EQ(junit_property(mid_run, "exit_status"), "") << mid_run;
  EXPECT_EQ(junit_property(mid_run, "ended"), "");
  std::string xml = mmi_test::read_file(junit);
  EXPECT_EQ(junit_property(xml, "exit_status"), "143") << xml;
  EXPECT_EQ(junit_property(xml, "ended"), "interrupted");
}

}  // namespace
