// A request script given with -f FILE, on the simulated phone with the real
// module: a refused line anywhere in it ends the run before the phone or
// the module is touched (no request reached the module, no command ran),
// and a good one runs as the same script on standard input does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/phone_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;

// With the defaults there are no requests on the command line and standard input is empty, so a
// test that passes only -f leaves the file as the one source of requests.
mmi_test::host_result run_with(std::vector<std::string> options,
                               std::vector<std::string> requests = {},
                               std::string stdin_text = "") {
  mmi_test::phone_run run;
  run.options = std::move(options);
  run.requests = std::move(requests);
  run.stdin_text = std::move(stdin_text);
  return mmi_test::run_on_phone(run);
}

// Requests that would run commands on the phone, were they ever run.
constexpr char kGoodStart[] = "testmode on\n  = pass\non\n  > WIFI on success!\n";

// Two tables feed one loop. Every row but the first puts its bad line after good requests, so a
// host that ran lines as it read them would already have sent some, and the checks for empty
// requests and trace would fail.
TEST(ScriptFile, ARefusedLineEndsTheRunBeforeAnythingRuns) {  // directive lines too
  struct row {
    const char* name;
    // A std::string, because the NUL row needs its explicit length of 7 to keep the bytes after
    // the NUL.
    std::string script;
    std::string err;  // after "FILE:"
  };
  // With "# " in front the line is 70002 bytes, past the limit of 65536; the row thus holds
  // comment lines to the limit too.
  const std::string too_long(70000, 'x');
  // clang-format off
  const row rows[] = {
    {"an expectation first",   "  > a\n" + std::string(kGoodStart),  "1: an expectation line before the first request"},
    {"a bad verdict at the end", std::string(kGoodStart) + "state\n  = PAS\n", "6: expected verdict must be pass, fail or a number"},
    {"a bad regular expression", std::string(kGoodStart) + "  ~ a(b\n", "5: bad regular expression"},
    {"a measurement's fields", std::string(kGoodStart) + "  @ rssi rssi: (-?[0-9]+)\n", "5: a measurement is '@ NAME  SOURCE  LIMITS  [UNIT]'"},
    {"a measurement's limits", std::string(kGoodStart) + "  @ rssi  rssi: (-?[0-9]+)  -30..-80\n", "5: the low limit -30 is above the high limit -80"},
    {"a NUL byte",             std::string(kGoodStart) + "off\n" + std::string("st\0ate\n", 7), "6: NUL byte in the line, refused"},
    {"a line too long",        std::string(kGoodStart) + "# " + too_long + "\n", "5: line longer than 65536 bytes, refused"},
  };
  // clang-format on
  // Directive lines and their numbers, each after the good start.
  const std::string kPause = "a pause is 'pause MS', MS milliseconds from 1 to 3600000";
  // The rows step just outside these ranges: 0 and 101 for N, 600001 for MS. "retry 1 after 0" and
  // "retry 2 after 0" are within them, so those rows are refused for the place or the repeat, not
  // the number.
  const std::string kRetry =
      "a retry is 'retry N after MS', N from 1 to 100, MS milliseconds from 0 to 600000";
  // clang-format off
  const row directive_rows[] = {
    {"a pause without its time", "pause\n",                 "5: " + kPause},
    {"a pause of nothing",       "pause 0\n",               "5: " + kPause},
    {"a pause past an hour",     "pause 3600001\n",         "5: " + kPause},
    {"a pause with a sign",      "pause +100\n",            "5: " + kPause},
    {"a pause with a unit",      "pause 100 ms\n",          "5: " + kPause},
    {"a pause in seconds",       "pause 1e3\n",             "5: " + kPause},
    {"a pause of too many digits", "pause 99999999999999\n", "5: " + kPause},
    {"lines under a pause",      "pause 10\n  > a\n",      "6: an expectation line under a pause"},
    {"a retry of none",          "  retry 0 after 100\n",   "5: " + kRetry},
    {"a retry of too many",      "  retry 101 after 100\n", "5: " + kRetry},
    {"a retry after too long",   "  retry 2 after 600001\n", "5: " + kRetry},
    {"a retry without after",    "  retry 2 100\n",         "5: " + kRetry},
    {"a retry under a pause",    "pause 10\n  retry 1 after 0\n", "6: a retry line must be under a request"},
    {"a second retry",           "  retry 1 after 0\n  retry 2 after 0\n", "6: a second retry line"},
    {"words after teardown:",    "teardown: now\n",         "5: teardown: stands alone on its line"},
    {"a second teardown:",       "teardown:\noff\nteardown:\n", "7: a second teardown: line"},
    {"a bad line in the teardown", "teardown:\noff\n  = PAS\n", "7: expected verdict must be pass, fail or a number"},
  };
  // clang-format on
  std::vector<row> all(std::begin(rows), std::end(rows));
  for (const row& each : directive_rows)
    all.push_back({each.name, kGoodStart + each.script, each.err});
  // clang-format off
  // clang-format on
  for (const row& each : all) {
    SCOPED_TRACE(each.name);
    mmi_test::scratch_dir dir;
    std::string path = dir.file_with("script.txt", each.script);
    mmi_test::host_result run = run_with({"--trace", "--verdicts", "-f", path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr("mmi-host: " + path + ":" + each.err));
    EXPECT_TRUE(run.requests.empty()) << "a request reached the module";
    EXPECT_TRUE(run.trace.empty()) << "a command ran";
    EXPECT_EQ(run.out, "");
  }
}

// These are refused for how the script is given, not for what it holds: the file written here is a
// good one-line script. The status is 2, as for a refused line, so the message tells the cases
// apart.
TEST(ScriptFile, WhatIsNoScriptFileIsAUsageError) {
  mmi_test::scratch_dir dir;
  std::string script = dir.file_with("script.txt", "on\n");
  struct row {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> requests;
    std::string err;
  };
  // clang-format off
  const row rows[] = {
    {"a missing file",          {"-f", dir.path() + "/none"}, {}, "cannot read script " + dir.path() + "/none: No such file"},
    {"a directory",             {"--script", dir.path()},     {}, "script " + dir.path() + " is not a regular file"},
    {"requests as well",        {"-f", script},               {"on"}, "either as arguments or in the script of -f"},
    {"a request naming a file", {},                           {"on", script}, "request \"" + script + "\" names a file; to run it as a script, give -f " + script},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::host_result run = run_with(each.options, each.requests);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr(each.err));
    EXPECT_TRUE(run.requests.empty());
    EXPECT_TRUE(run.trace.empty());
  }
}

TEST(ScriptFile, RunsAsTheSameScriptOnStandardInput) {
  // Three requests, on, foo and off, which is the count checked below; the comment line and the
  // two lines under on are not requests.
  const std::string script = "# a check\non\n  > WIFI on success!\n  = pass\nfoo\noff\n";
  mmi_test::scratch_dir dir;
  std::string path = dir.file_with("script.txt", script);
  // "foo", sent on purpose, answers nothing and passes.
  mmi_test::host_result from_file =
      run_with({"--verdicts", "--fail-fast", "--allow-unknown", "-f", path});
  // Same options without -f, and the script as standard input: how the script arrives is the one
  // difference between the runs.
  mmi_test::host_result from_input =
      run_with({"--verdicts", "--fail-fast", "--allow-unknown"}, {}, script);
  // Checked against 0 first, since two runs that failed alike would also compare equal.
  EXPECT_EQ(from_file.exit_status, 0) << from_file.err;
  EXPECT_EQ(from_file.exit_status, from_input.exit_status);
  EXPECT_EQ(from_file.out, from_input.out);
  ASSERT_EQ(from_file.requests.size(), 3U);
  EXPECT_EQ(from_file.requests.size(), from_input.requests.size());
  // Without this, two runs that ran no command would pass the comparison below.
  EXPECT_FALSE(mmi_test::commands(from_file).empty());
  EXPECT_EQ(mmi_test::texts_of(mmi_test::commands(from_file)),
            mmi_test::texts_of(mmi_test::commands(from_input)));
  EXPECT_THAT(from_file.err, HasSubstr("verdict: on: pass"));
}

}  // namespace
