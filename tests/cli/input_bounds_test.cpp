// Every endless input of mmi-host under an address-space limit of a few
// hundred MB: the script on standard input (lines under one request, their
// bytes, one line without a line feed, a stream of requests cut by a
// signal), the script of -f, configuration (--config-file from a generator,
// too many --config), --limits. Each row is a shell command with the status
// and message it must end with; none may run into the limit (std::bad_alloc
// gives status 134) or take long.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Far above what mmi-host needs, far below what an unbounded read takes
// within the row's time (gigabytes per second).
constexpr int kAddressSpaceKiB = 400 * 1024;
// Generous on a loaded 2-core machine; an unbounded read runs into the
// limit (or the test's own timeout) instead.
constexpr double kQuickS = 30;

// The sanitizer runtimes reserve terabytes of address space at start, and
// an emulator its guest's: there the limit cannot be set, and the rows
// still check the status, the message and the time.
bool address_limit_applies() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return mmi_test::host_command().size() == 1;
#endif
}

// bash -c SCRIPT with mmi-host's command line as "$@" (the fake module's
// path already given), under the limit where it applies.
mmi_test::process_setup shell_row(const std::string& script) {
  mmi_test::process_setup setup;
  std::string limit = address_limit_applies()
                          ? "ulimit -v " + std::to_string(kAddressSpaceKiB) + " || exit 99; "
                          : "";
  setup.argv = {"bash", "-c", limit + script, "bash"};
  for (const std::string& part : mmi_test::host_command()) setup.argv.push_back(part);
  setup.argv.insert(setup.argv.end(), {"--module", FAKE_MODULE_PATH});
  setup.env_dropped.emplace_back("MMI_TRACE_FILE");
  setup.in = mmi_test::input::text;  // empty: rows that read standard input pipe their own
  setup.timeout_s = 90;
  return setup;
}

// What a row left running besides its own generators: a generator ends on
// its next write into the closed pipe, which a loaded machine may not have
// scheduled yet when mmi-host is gone.
std::vector<std::string> left_by_mmi_host(const std::vector<std::string>& left) {
  static const std::set<std::string> kGenerators = {"yes", "seq", "tr", "head"};
  std::vector<std::string> kept;
  for (const std::string& member : left) {
    if (kGenerators.count(member.substr(member.find(' ') + 1)) == 0) kept.push_back(member);
  }
  return kept;
}

TEST(InputBounds, EachEndlessInputIsRefusedWithItsLine) {
  mmi_test::scratch_dir dir;
  // A file of -f with one line too many under its request: refused before
  // anything ran.
  std::string many = "lines a\n";
  for (int i = 0; i < 1001; ++i) many += "  > a\n";
  std::string script = dir.file_with("many.txt", many);
  struct row {
    const char* name;
    std::string command;  // "$@" is mmi-host with --module
    int status;
    std::string err_text;
    const char* stdout_text;
  };
  // clang-format off
  const std::vector<row> rows = {
    {"reply lines under one request", R"sh((echo 'lines a'; yes '  > a') | "$@")sh", 2,
     "standard input:1002: more than 1000 expectation and measurement lines under one request, refused", "a\n"},
    {"measurements under one request", R"sh((echo 'lines a'; seq -f '  @ m%.0f  = 1  >= 0' inf) | "$@")sh", 2,
     "standard input:1002: more than 1000 expectation and measurement lines under one request, refused", "a\n"},
    {"long lines under one request", R"sh((echo 'lines a'; yes "  > $(head -c 60000 /dev/zero | tr '\0' a)") | "$@")sh", 2,
     "standard input:19: the lines under one request hold more than 1048576 bytes, refused", "a\n"},
    {"one line without a line feed", R"sh(yes | tr -d '\n' | "$@")sh", 2,
     "standard input:1: line longer than 65536 bytes, refused", ""},
    {"a -f script with too many lines under a request", R"sh("$@" -f )sh" + script, 2,
     script + ":1002: more than 1000 expectation and measurement lines under one request, refused", ""},
    {"--config-file from a generator", R"sh("$@" --config-file <(yes K=V) 'lines a')sh", 2,
     ":1001: more than 1000 configuration settings, refused", ""},
    {"--config-file of comments only", R"sh("$@" --config-file <(yes '#') 'lines a')sh", 2,
     ":524289: the file is larger than 1048576 bytes, refused", ""},
    {"--config-file of one endless line", R"sh("$@" --config-file /dev/zero 'lines a')sh", 2,
     "config file /dev/zero:1: line longer than 65536 bytes, refused", ""},
    {"1001 --config options", R"sh("$@" $(seq -f '--config=k%.0f=v' 1001) 'lines a')sh", 2,
     "--config k1001: more than 1000 configuration settings, refused", ""},
    {"--limits from a generator", R"sh((echo 'lines a') | "$@" --limits <(yes 'x >= 1'))sh", 2,
     "is larger than 1048576 bytes", ""},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::process_result result = mmi_test::start_process(shell_row(each.command));
    EXPECT_EQ(result.status, each.status) << result.err.substr(0, 2000);
    EXPECT_THAT(result.err, HasSubstr(each.err_text));
    EXPECT_THAT(result.err, Not(HasSubstr("bad_alloc")));
    EXPECT_EQ(result.out, each.stdout_text);
    EXPECT_LT(result.seconds, kQuickS);
    EXPECT_THAT(left_by_mmi_host(result.left), ElementsAre());
  }
}

// A signal while an endless script streams in: the ending lists what it
// can read at once as not run, a bounded number of requests, and ends.
TEST(InputBounds, ASignalDuringAnEndlessScriptEndsWithABoundedListing) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/report.jsonl";
  mmi_test::process_setup setup =
      shell_row(R"sh(exec "$@" --report )sh" + report + R"sh( < <(yes 'lines a'))sh");
  setup.signal = SIGTERM;
  setup.signal_group = false;  // bash has become mmi-host: the signal is for it alone
  setup.signal_when = [&report] {
    return mmi_test::read_file(report).find("\"record\":\"request\"") != std::string::npos;
  };
  mmi_test::process_result result = mmi_test::start_process(setup);
  EXPECT_EQ(result.status, 143) << result.err.substr(0, 2000);
  EXPECT_LT(result.seconds, kQuickS);
  std::string records = mmi_test::read_file(report);
  EXPECT_THAT(records, HasSubstr("\"ended\":\"interrupted\""));
  // At most the bound; fewer when the request thread held the script just
  // then (the ending lists only what it can take without waiting).
  const std::string key = "\"not_run\":";
  std::size_t at = records.rfind(key);
  ASSERT_NE(at, std::string::npos);
  std::string listed = records.substr(at + key.size(), records.find(',', at) - at - key.size());
  EXPECT_LE(std::stoi(listed), 1000);
  EXPECT_THAT(result.err, HasSubstr(" " + listed + " not run"));
  EXPECT_THAT(left_by_mmi_host(result.left), ElementsAre());
}

}  // namespace
