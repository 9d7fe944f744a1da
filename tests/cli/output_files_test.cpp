// The files a run writes. Two outputs on one file, or an output that is the
// script or the module, are refused before anything is written. A file
// that cannot be written whole ends the run with status 5 and a message
// naming it, a record is never left cut in a regular file, and a run whose
// every file was written keeps its status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;

// Stands apart from the other statuses checked here: 2 for a run refused at the start and 0 for
// one that passed.
constexpr int kExitLostOutput = 5;

// Reads in binary, so a module compares byte for byte. A path that cannot be opened gives an empty
// string and no error, so a caller that needs the file to exist has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each row gives one file twice under different spellings or roles. The rows share one directory,
// and the file named by shared must stay absent throughout: one row that made it would fail the
// rows after it too.
TEST(SharedFiles, OutputsOnOneFileOrOnAnInputAreRefusedBeforeAnyRequest) {
  mmi_test::scratch_dir dir;
  const std::string script = dir.path() + "/script.txt";
  // The last row names the module as an output. It works on a copy, so a refusal that stops
  // working damages the copy and not the built module other tests load.
  const std::string module_copy = dir.path() + "/module.so";
  const std::string link = dir.path() + "/link";
  const std::string shared = dir.path() + "/shared";
  std::ofstream(script) << "lines a\n";
  ASSERT_EQ(system(("cp " + std::string(FAKE_MODULE_PATH) + " " + module_copy).c_str()), 0);
  // The relative target is resolved from the link's own directory, so it leads to the same path as
  // shared. As neither name leads to an existing file yet, there are no device and inode numbers
  // to compare.
  ASSERT_EQ(symlink("shared", link.c_str()), 0);  // to a file not made yet
  struct row {
    const char* name;
    std::vector<std::string> args;  // the module, outputs, requests
    bool script_on_stdin;
    const char* err_text;
  };
  const std::string fake = FAKE_MODULE_PATH;
  // clang-format off
  const std::vector<row> rows = {
    {"report and JUnit", {"--module", fake, "--report", shared, "--junit", shared, "lines a"}, false,
     "--report and --junit are one file"},
    {"timeline and trace events through a link", {"--module", fake, "--timeline", shared,
     "--trace-events", link, "lines a"}, false, "--timeline and --trace-events are one file"},
    {"report and reply log, one relative", {"--module", fake, "--report", shared, "--reply-log",
     dir.path() + "/./shared", "lines a"}, false, "--report and --reply-log are one file"},
    {"the report is the script", {"--module", fake, "--report", script}, true,
     "--report is the script (standard input); it would be overwritten"},
    {"the JUnit file is the module", {"--module", module_copy, "--junit", module_copy, "lines a"}, false,
     "--junit is the module; it would be overwritten"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::process_setup setup;
    setup.timeout_s = 30;
    if (each.script_on_stdin) {
      // The first word after the command string becomes $0 and the rest $@, so the pushed words
      // form the host's command line. The redirection makes the script itself standard input, and
      // exec hands the host's status straight back.
      setup.argv = {"sh", "-c", "exec \"$0\" \"$@\" <" + script};
      for (const std::string& word : mmi_test::host_command()) setup.argv.push_back(word);
      setup.argv.insert(setup.argv.end(), each.args.begin(), each.args.end());
    }
    mmi_test::process_result result = each.script_on_stdin ? mmi_test::start_process(setup)
                                                           : mmi_test::spawn_host(setup, each.args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");  // no request ran
    EXPECT_THAT(result.err, HasSubstr(each.err_text));
    struct stat info {};
    // stat follows links, so a file created through the link row is found here as well.
    EXPECT_NE(stat(shared.c_str(), &info), 0) << "an output was made";
  }
  // Opening an output for writing would already have emptied these two, so their whole content is
  // compared once all rows have run.
  EXPECT_EQ(read_file(script), "lines a\n");
  EXPECT_EQ(read_file(module_copy), read_file(FAKE_MODULE_PATH));
}

// Outputs that only look alike: a device takes several, and distinct files
// are distinct.
TEST(SharedFiles, DevicesAndDistinctFilesAreNotOneFile) {
  mmi_test::scratch_dir dir;
  mmi_test::process_setup setup;
  setup.timeout_s = 30;
  mmi_test::process_result result =
      mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--report", "/dev/null", "--junit",
                                   "/dev/null", "--timeline", dir.path() + "/t.svg",
                                   "--trace-events", dir.path() + "/t.json", "lines a"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "a\n");
}

// /dev/full opens normally and fails each write with ENOSPC, so the loss shows up only when data
// is written or flushed, not at open.
TEST(LostOutput, EachFileOnAFullDeviceEndsTheRunNamingIt) {
  struct row {
    const char* option;
    const char* named;  // in the message
  };
  const row rows[] = {
      {"--report", "cannot write report /dev/full: No space left on device"},
      {"--junit", "cannot write JUnit file /dev/full: No space left on device"},
      {"--reply-log", "cannot write reply log /dev/full: No space left on device"},
      {"--timeline", "cannot write timeline /dev/full: No space left on device"},
      {"--trace-events", "cannot write trace-event file /dev/full: No space left on device"}};
  for (const row& each : rows) {
    SCOPED_TRACE(each.option);
    mmi_test::process_setup setup;
    setup.timeout_s = 30;
    mmi_test::process_result result = mmi_test::spawn_host(
        setup, {"--module", FAKE_MODULE_PATH, each.option, "/dev/full", "lines a"});
    // The request itself succeeds, so the status comes from the lost file alone.
    EXPECT_EQ(result.status, kExitLostOutput) << result.err;
    EXPECT_EQ(result.out, "a\n");  // the replies still reach standard output
    EXPECT_THAT(result.err, HasSubstr(each.named));
  }
}

// The lost file decides the status even when a request failed as well.
TEST(LostOutput, AFailedRequestWithALostFileStillSaysTheFileIsLost) {
  mmi_test::process_setup setup;
  setup.timeout_s = 30;
  mmi_test::process_result result =
      mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--junit", "/dev/full", "fail"});
  EXPECT_EQ(result.status, kExitLostOutput) << result.err;
  EXPECT_THAT(result.err, HasSubstr("cannot write JUnit file /dev/full"));
}

TEST(LostOutput, EveryFileWrittenKeepsTheStatusOfTheRun) {
  mmi_test::scratch_dir dir;
  const std::string report = dir.path() + "/r.jsonl";
  const std::string junit = dir.path() + "/j.xml";
  mmi_test::process_setup setup;
  setup.timeout_s = 30;
  mmi_test::process_result result = mmi_test::spawn_host(
      setup, {"--module", FAKE_MODULE_PATH, "--report", report, "--junit", junit, "lines a"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("cannot write")));
  // The end record and the closing tag come last in their files, so finding them shows that
  // writing got to the end.
  EXPECT_THAT(read_file(report), HasSubstr("\"record\":\"end\""));
  EXPECT_THAT(read_file(junit), HasSubstr("</testsuites>\n"));
}

// A tmpfs of 4 KiB holds the header and a few request records: the record
// that no longer fits is taken back, so the file ends with a whole line.
TEST(LostOutput, AFullFileSystemLeavesNoRecordCut) {
  if (system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -m needs CAP_SYS_ADMIN)";
  mmi_test::scratch_dir dir;
  // Lies outside the mount: the tmpfs exists only in the private namespace and is gone once its
  // last process ends, so the report has to be copied out before that.
  const std::string kept = dir.path() + "/kept.jsonl";
  // The host's status is saved before cp replaces $?. There is no exec here, because the shell
  // must outlive the host to make the copy. If the mount fails, && skips the host and the status
  // is that of mount.
  std::string command =
      "mount -t tmpfs -o size=4k tmpfs /mnt && \"$0\" \"$@\"; status=$?; cp "
      "/mnt/r.jsonl " +
      kept + "; exit $status";
  mmi_test::process_setup setup;
  setup.timeout_s = 60;
  setup.argv = {"unshare", "-m", "sh", "-c", command};
  for (const std::string& word : mmi_test::host_command()) setup.argv.push_back(word);
  std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--report", "/mnt/r.jsonl"};
  // 4096 bytes over 40 requests is about 102 bytes each, so request records averaging more than
  // that overflow the file system before the run ends.
  for (int i = 0; i < 40; ++i) args.emplace_back("lines a");
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  mmi_test::process_result result = mmi_test::start_process(setup);
  // The probe above showed only that a namespace can be made; the mount inside it may still be
  // refused. Any other wrong status falls through to the checks below.
  if (result.status != kExitLostOutput && result.err.find("mount") != std::string::npos)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << result.err;
  EXPECT_EQ(result.status, kExitLostOutput) << result.err;
  EXPECT_THAT(result.err, HasSubstr("cannot write report /mnt/r.jsonl: No space left on device"));
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("cut short")));
  std::string text = read_file(kept);
  // Stops here on an empty text, which a failed copy would also give, because back() on an empty
  // string is undefined.
  ASSERT_FALSE(text.empty());
  // A line feed closes each record, so a record cut in the middle would leave some other last
  // byte.
  EXPECT_EQ(text.back(), '\n');
  // Taking back the last record must shorten the file only at its end, with the header still in
  // front.
  EXPECT_THAT(text, ::testing::StartsWith("{\"record\":\"header\""));
}

}  // namespace
