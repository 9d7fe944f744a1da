// The command runner: captures into caller buffers with their capacity and
// limit, the scan buffer's limit, relaying output lines as replies, and
// commands that cannot be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "module/internal.h"
#include "module/mmi_wifi.h"
#include "tests/module/fake_host.h"
#include "tests/module/test_clock.h"

namespace {

enum capture_call { kExeCmd, kCapacity };

struct capture_case {
  const char* name;
  const char* command;
  int size;  // destination buffer size
  // Reading stops once the text is longer than this, so the last line read may run past it: with
  // 2, "ab\n" is kept whole and "cd" is not read.
  int limit;
  capture_call call;   // exe_cmd (capacity limit + 1), or capture() with the size
  const char* before;  // text already in the buffer
  std::string expected;
};

// clang-format off
const capture_case kCaptureCases[] = {
  {"two digits fit and reading goes on",  "printf '12\\n'",           4,  3,       kExeCmd,   "",    "12\n"},
  {"three digits lose their line feed",   "printf '123\\n'",          4,  3,       kExeCmd,   "",    "123"},
  {"later lines find the buffer full",    "printf '12\\n9\\n'",       4,  3,       kExeCmd,   "",    "12\n"},
  {"one digit into the small buffer",     "printf '1\\n'",            3,  2,       kExeCmd,   "",    "1\n"},
  {"a full buffer takes nothing more",    "printf '1\\n'",            3,  2,       kExeCmd,   "1\n", "1\n"},
  {"nothing printed leaves it as it was", "true",                     4,  3,       kExeCmd,   "7",   "7"},
  {"appends after what it holds",         "printf 'b\\nc\\n'",        8,  7,       kExeCmd,   "a",   "ab\nc\n"},
  {"stops once past the limit",           "printf 'ab\\ncd\\nef\\n'", 32, 2,       kCapacity, "",    "ab\n"},
  // An outside caller's "no limit": the capacity saturates, nothing wraps.
  {"INT_MAX limit captures everything",   "printf '12\\n34\\n'",      64, INT_MAX, kExeCmd,   "",    "12\n34\n"},
};
// clang-format on

TEST(Capture, AppendsWithinCapacityAndLimit) {
  // With size 4 and limit 3 there is room for three characters and the terminating null: "12\n"
  // fits whole, while "123\n" loses its line feed.
  for (const capture_case& c : kCaptureCases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    std::memset(buffer, 'X', sizeof buffer);  // bytes past the capacity must stay
    // Both calls append, so the part they may use must start as a terminated string.
    std::memset(buffer, 0, c.size);
    std::strcpy(buffer, c.before);
    // exe_cmd is not told c.size, so its rows need a size of limit + 1 for the check below to
    // start at the right byte. The INT_MAX row cannot have that and takes all 64 bytes.
    if (c.call == kExeCmd)
      exe_cmd(c.command, buffer, c.limit);
    else
      capture(c.command, buffer, c.size, c.limit);
    EXPECT_EQ(std::string(buffer), c.expected);
    for (int i = c.size; i < static_cast<int>(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], 'X') << "written past the buffer at " << i;
  }
}

// printf pads an empty string to 2500 blanks and tr turns them into letters. The pieces, 1023 +
// 1023 + 455 characters with the line feed, must join with nothing lost or added between them.
TEST(Capture, LongLinesArriveInPiecesOf1023) {
  char buffer[4096] = {};
  capture("printf '%2500s\\n' '' | tr ' ' a", buffer, sizeof buffer, 4000);
  EXPECT_EQ(std::string(buffer), std::string(2500, 'a') + "\n");
}

TEST(Capture, ScanBufferStopsReadingPastItsLimit) {
  // 100-character lines: reading stops at the first line that takes the
  // text past 49152 characters, and the writer is ended by the closed pipe
  // (SIGPIPE, status 141) long before it has written all it would.
  std::string status_file = testing::TempDir() + "/writer-status-" + std::to_string(getpid());
  // A file left by an earlier process with the same id must not be taken for this run's status.
  std::remove(status_file.c_str());
  std::memset(g_result, 0, kResultSize);
  const std::string line(
      "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
      "012345678");
  // $? after the pipeline is the status of head, its last command. The byte count ends the writer
  // even if the pipe is not closed on it.
  std::string command = "{ yes " + line + " | head -c 200000000; echo $? >" + status_file + "; }";
  exe_cmd(command.c_str(), g_result, kResultLimit);
  size_t length = std::strlen(g_result);
  EXPECT_EQ(length, 49200U);  // 492 lines of 100: the first past 49152
  EXPECT_EQ(g_result[length - 1], '\n');
  // Read straight after exe_cmd returns, so that call has to last until the shell has written the
  // status.
  std::ifstream status(status_file);
  std::string writer_status;
  std::getline(status, writer_status);
  EXPECT_EQ(writer_status, "141") << "the writer must end when the pipe closes";
  std::remove(status_file.c_str());
}

TEST(Capture, ScanBufferNeverOverflowsWhenAlmostFull) {
  // Ten bytes are left, nine for characters and one for the terminating null, so of the seventeen
  // characters printed only "abcdefghi" is stored.
  std::memset(g_result, 'r', kResultSize - 10);
  g_result[kResultSize - 10] = '\0';
  exe_cmd("printf 'abcdefghijklmnop\\n'", g_result, kResultLimit);
  EXPECT_EQ(std::strlen(g_result), static_cast<size_t>(kResultSize - 1));
  EXPECT_EQ(std::string(g_result + kResultSize - 10), "abcdefghi");
}

TEST(Capture, CommandThatCannotStartLeavesTheBufferAndSaysSo) {
  // Longer than the runner's 1023-character copy: refused, not run cut short.
  std::string marker = testing::TempDir() + "/ran-" + std::to_string(getpid());
  // The padding is a shell comment, so a copy cut at 1023 characters would still be a valid
  // command and would create the marker file.
  std::string command = "touch " + marker + " #" + std::string(1100, 'x');
  char buffer[4] = "ab";
  testing::internal::CaptureStdout();
  exe_cmd(command.c_str(), buffer, 3);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "popen " + command + " error\n");
  EXPECT_STREQ(buffer, "ab");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command must not have run";

  fake_host::clear_replies();
  testing::internal::CaptureStdout();
  exe_rxcmd(command.c_str(), g_result, kResultLimit);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "popen " + command + " error\n");
  EXPECT_TRUE(fake_host::replies().empty());
}

TEST(Relay, EachLineThenAnEmptyLine) {
  fake_host::clear_replies();
  std::strcpy(g_result, "kept");
  // The shell's printf turns %% into %, so the relayed text holds %s, %n and %d; used as a format
  // string it would not come out unchanged. The last line has no line feed and still gets its
  // empty line.
  exe_rxcmd("printf 'rx count: 12\\n100%% %%s %%n %%d%%%%\\nlast'", g_result, kResultLimit);
  std::vector<std::string> expected = {"rx count: 12\n", "\n", "100% %s %n %d%%\n", "\n",
                                       "last",           "\n"};
  EXPECT_EQ(fake_host::replies(), expected);
  EXPECT_STREQ(g_result, "kept") << "the relay stores nothing";
}

TEST(Relay, LongLineIsThreeReplies) {
  fake_host::clear_replies();
  exe_rxcmd("printf '%2500s\\n' '' | tr ' ' b", g_result, kResultLimit);
  // The split is 1023 + 1023 + 454. A piece cut from a longer line has no line feed of its own,
  // yet a "\n" reply follows it too.
  std::vector<std::string> expected = {std::string(1023, 'b'),       "\n",
                                       std::string(1023, 'b'),       "\n",
                                       std::string(454, 'b') + "\n", "\n"};
  EXPECT_EQ(fake_host::replies(), expected);
}

TEST(Relay, NothingPrintedSendsNothing) {
  fake_host::clear_replies();
  exe_rxcmd("true", g_result, kResultLimit);
  EXPECT_TRUE(fake_host::replies().empty());
}

TEST(Pause, MillisecondsAndZero) {
  // Has to come before the first msleep: the exact comparisons below count on the simulated clock,
  // as a real sleep may run over.
  ASSERT_TRUE(test_clock::start());
  for (int ms : {0, 1, 50, 120, 500}) {
    SCOPED_TRACE(ms);
    double start = test_clock::now_ms();
    EXPECT_EQ(msleep(ms), 0);
    EXPECT_EQ(test_clock::now_ms() - start, ms);
  }
}

}  // namespace
