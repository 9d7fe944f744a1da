// Signals sent to mmi-host alone and to its process group: while the
// module waits in system() (whose C library version ignores SIGINT and
// SIGQUIT in the caller), in popen(), and while mmi-host waits for the
// script's next line. Each row says the status and what the run records;
// the signal goes out once the module's command runs (a "sleep" in the
// group) or once the request's record is written, never after a set time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

std::vector<json> records_of(const std::string& path) {
  std::vector<json> records;
  std::istringstream lines(mmi_test::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    records.push_back(json::parse(line, nullptr, false));
    EXPECT_FALSE(records.back().is_discarded()) << "not JSON: " << line;
  }
  return records;
}

// ThreadSanitizer holds an asynchronous signal back from a thread blocked
// inside the C library where it intercepts nothing (the read under the
// module's fgetc() on its popen() stream) until that thread's next
// intercepted call: a signal sent to the process alone then waits for the
// command's end. Those rows run in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalReachesAThreadInsideTheLibrary = false;
#else
constexpr bool kSignalReachesAThreadInsideTheLibrary = true;
#endif

TEST(Signals, DuringACommandEndTheRunWhetherSentToTheProcessOrItsGroup) {
  struct row {
    const char* name;
    const char* verb;  // holds a "sleep" in system() or popen()
    int signal;
    bool group;
    int status;
  };
  // clang-format off
  const std::vector<row> rows = {
    {"SIGINT alone, in system()",  "hang",      SIGINT,  false, 130},
    {"SIGINT group, in system()",  "hang",      SIGINT,  true,  130},
    {"SIGQUIT alone, in system()", "hang",      SIGQUIT, false, 131},
    {"SIGQUIT group, in system()", "hang",      SIGQUIT, true,  131},
    {"SIGTERM alone, in system()", "hang",      SIGTERM, false, 143},
    {"SIGINT alone, in popen()",   "hang-pipe", SIGINT,  false, 130},
    {"SIGINT group, in popen()",   "hang-pipe", SIGINT,  true,  130},
    {"SIGQUIT alone, in popen()",  "hang-pipe", SIGQUIT, false, 131},
    {"SIGTERM group, in popen()",  "hang-pipe", SIGTERM, true,  143},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    bool inside_the_library = std::string(each.verb) == "hang-pipe" && !each.group;
    if (inside_the_library && !kSignalReachesAThreadInsideTheLibrary) continue;
    mmi_test::scratch_dir dir;
    std::string report = dir.path() + "/report.jsonl";
    mmi_test::process_setup setup;
    setup.signal = each.signal;
    setup.signal_group = each.group;
    setup.signal_when_running = "sleep";
    setup.timeout_s = 60;
    mmi_test::process_result result = mmi_test::spawn_host(
        setup, {"--module", FAKE_MODULE_PATH, "--report", report, "lines a", each.verb, "lines b"});
    EXPECT_EQ(result.status, each.status) << result.err;
    EXPECT_EQ(result.out, "a\n");
    EXPECT_THAT(result.err,
                HasSubstr(std::string("request 2: ") + each.verb + ": interrupted by SIG"));
    std::vector<json> records = records_of(report);
    ASSERT_EQ(records.size(), 5U);
    EXPECT_EQ(records[1]["outcome"], "pass");
    EXPECT_EQ(records[2]["outcome"], "interrupted");
    EXPECT_EQ(records[3]["outcome"], "not_run");
    EXPECT_EQ(records[4]["ended"], "interrupted");
    EXPECT_THAT(result.left, ElementsAre());
  }
}

// Standard input is a FIFO the test holds open: the request has run and
// its record is out, and mmi-host waits for a line that never comes.
TEST(Signals, WhileWaitingForTheNextLineMarkNoFinishedRequest) {
  struct row {
    const char* name;
    std::string fed;  // what the script held when the signal came
    int signal;
    bool group;
    int status;
  };
  // clang-format off
  const std::vector<row> rows = {
    {"SIGTERM alone",                   "lines a\n",                SIGTERM, false, 143},
    {"SIGINT alone",                    "lines a\n",                SIGINT,  false, 130},
    {"SIGINT group",                    "lines a\n",                SIGINT,  true,  130},
    {"SIGQUIT alone",                   "lines a\n",                SIGQUIT, false, 131},
    {"SIGHUP alone",                    "lines a\n",                SIGHUP,  false, 129},
    {"after its expectations, mid-line", "lines a\n  > a\n  = pa",   SIGTERM, false, 143},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::scratch_dir dir;
    std::string report = dir.path() + "/report.jsonl";
    std::string junit = dir.path() + "/junit.xml";
    std::string fifo = dir.path() + "/script";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: opening does not wait, and a writer stays for the
    // whole run, so mmi-host waits for more instead of reading the end.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, each.fed.data(), each.fed.size()),
              static_cast<ssize_t>(each.fed.size()));
    mmi_test::process_setup setup;
    setup.in = mmi_test::input::file;
    setup.stdin_path = fifo;
    setup.signal = each.signal;
    setup.signal_group = each.group;
    setup.signal_when = [&report] {
      return mmi_test::read_file(report).find("\"record\":\"request\"") != std::string::npos;
    };
    setup.timeout_s = 60;
    mmi_test::process_result result = mmi_test::spawn_host(
        setup, {"--module", FAKE_MODULE_PATH, "--report", report, "--junit", junit, "--verdicts"});
    close(writer);
    EXPECT_EQ(result.status, each.status) << result.err;
    EXPECT_EQ(result.out, "a\n");
    EXPECT_THAT(result.err, HasSubstr("verdict: lines a: pass"));
    EXPECT_THAT(result.err, Not(HasSubstr("lines a: interrupted")));
    EXPECT_THAT(result.err, HasSubstr("1 request: 1 passed, 0 failed, 0 not run"));
    std::vector<json> records = records_of(report);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[1]["outcome"], "pass");
    EXPECT_FALSE(records[1].contains("corrected"));
    EXPECT_EQ(records[2]["ended"], "interrupted");
    EXPECT_EQ(records[2]["signal"], each.signal);
    std::string cases = mmi_test::read_file(junit);
    EXPECT_THAT(cases, HasSubstr("<testcase name=\"lines a\""));
    EXPECT_THAT(cases, Not(HasSubstr("<error")));
    EXPECT_THAT(result.left, ElementsAre());
  }
}

}  // namespace
