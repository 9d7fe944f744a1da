// mmi-host in a hostile environment: what its caller did to its standard
// streams, what its input holds, signals in the middle of a command, and a
// tool still hanging in a worker when it ends. Each case says the status,
// the standard output and that nothing it started is left running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using mmi_test::input;
using mmi_test::output;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Environment, EachFaultGivesItsStatusAndLeavesNothingRunning) {
  struct row {
    const char* name;
    std::vector<std::string> args;  // after --module
    input in;
    std::string stdin_text;
    output out;
    output err;
    int signal;  // sent to the group once the request's "sleep" runs
    int status;
    std::string stdout_text;  // when captured
    const char* err_text;     // in standard error, when captured
  };
  const std::string big(2UL * 1024 * 1024, 'x');
  // clang-format off
  const std::vector<row> rows = {
    {"stdout on /dev/full", {"lines a", "lines b"}, input::text, "", output::dev_full, output::capture, 0,
     4, "", "a reply could not be written to standard output: No space left on device"},
    {"a slow non-blocking stdout gets every reply", {"big 2097152", "lines end"}, input::text, "",
     output::slow_nonblocking, output::capture, 0, 0, big + "\nafter big\nend\n", ""},
    {"stderr closed: stdout still only the replies", {"noise"}, input::text, "", output::capture,
     output::closed, 0, 0, "quiet\n", ""},
    {"stdout closed: refused before any request", {"lines a"}, input::text, "", output::closed,
     output::capture, 0, 2, "", "standard output is closed; the replies would be lost"},
    {"stdin a directory", {}, input::directory, "", output::capture, output::capture, 0,
     2, "", "standard input is a directory"},
    {"stdin closed", {}, input::closed, "", output::capture, output::capture, 0,
     2, "", "standard input is closed"},
    {"stdin write-only", {}, input::write_only, "", output::capture, output::capture, 0,
     2, "", "standard input is open for writing only"},
    {"a line of /dev/zero", {}, input::dev_zero, "", output::capture, output::capture, 0,
     2, "", "standard input:1: line longer than 65536 bytes, refused"},
    {"a NUL in a line", {}, input::text, std::string("lines a\nlines\0junk b\n", 21), output::capture,
     output::capture, 0, 2, "a\n", "standard input:2: NUL byte in the line, refused"},
    {"SIGINT to the group mid-command: no false success", {"lines a", "slow", "lines b"}, input::text, "",
     output::capture, output::capture, SIGINT, 130, "a\n", "request 2: slow: interrupted by SIGINT"},
    {"SIGTERM mid-command", {"lines a", "hang", "lines b"}, input::text, "", output::capture, output::capture,
     SIGTERM, 143, "a\n", "request 2: hang: interrupted by SIGTERM"},
    {"SIGHUP mid-command", {"hang"}, input::text, "", output::capture, output::capture, SIGHUP,
     129, "", "interrupted by SIGHUP"},
    {"a process a command left behind, at exit", {"daemon", "lines a"}, input::text, "", output::capture,
     output::capture, 0, 0, "left\na\n", "2 requests: 2 passed"},
    {"a hung tool in a worker at exit", {"hang-worker", "sleep 300"}, input::text, "", output::capture,
     output::capture, 0, 0, "started\nslept\n", "2 requests: 2 passed"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::process_setup setup;
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH};
    args.insert(args.end(), each.args.begin(), each.args.end());
    setup.in = each.in;
    setup.stdin_text = each.stdin_text;
    setup.out = each.out;
    setup.err = each.err;
    setup.signal = each.signal;
    if (each.signal != 0) setup.signal_when_running = "sleep";
    setup.timeout_s = 30;
    mmi_test::process_result result = mmi_test::spawn_host(setup, args);
    EXPECT_EQ(result.status, each.status) << result.err;
    if (each.out != output::dev_full) {
      EXPECT_TRUE(result.out == each.stdout_text) << result.out.substr(0, 200);
    }
    EXPECT_THAT(result.err, HasSubstr(each.err_text));
    EXPECT_THAT(result.left, ElementsAre());
  }
}

// The shim opens MMI_TRACE_FILE before mmi-host's main() makes the standard
// streams safe: with standard error closed the file must not become
// descriptor 2 and receive the module's and the commands' output.
TEST(Environment, TraceFileKeepsOnlyRecordsWhenStderrStartsClosed) {
  mmi_test::scratch_dir dir;
  std::string trace = dir.path() + "/trace";
  mmi_test::process_setup setup;
  setup.in = input::text;
  setup.out = output::capture;
  setup.err = output::closed;
  setup.env = {{"MMI_TRACE_FILE", trace}};
  setup.timeout_s = 30;
  mmi_test::process_result result =
      mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "noise"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "quiet\n");
  std::string records = mmi_test::read_file(trace);
  EXPECT_THAT(records, HasSubstr("\tsystem\techo command noise\t"));
  EXPECT_THAT(records, ::testing::Not(HasSubstr("noise\n")));
  EXPECT_THAT(result.left, ElementsAre());
}

}  // namespace
