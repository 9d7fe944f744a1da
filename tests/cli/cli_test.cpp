// mmi-host against the stand-in module (fake_module.cpp): what reaches
// standard output, how requests are read, exit statuses, dispatch, the
// command trace and fault injection. The suite runs in every build preset,
// so the tsan and asan runs prove that the shim works under both sanitizers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using mmi_test::host_result;
using mmi_test::run_host;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using mmi_test::env_list;

host_result run_fake(std::vector<std::string> args, const std::string& stdin_text = "",
                     const env_list& env = {}) {
  args.insert(args.begin(), {"--module", FAKE_MODULE_PATH});
  return run_host({args, stdin_text, env});
}

using mmi_test::lines_of;
using mmi_test::replies_of;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text)) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

// The human trace lines ("trace  <ms> ms  <rest>"), each with its stamp
// checked and taken off, so the rest compares exactly.
std::vector<std::string> human_trace(const std::string& err) {
  std::vector<std::string> rests;
  for (const std::string& line : lines_starting(err, "trace ")) {
    std::size_t i = line.find_first_not_of(' ', 5);
    std::size_t digits = line.find_first_not_of("0123456789", i);
    bool stamp = i != std::string::npos && digits != i && digits != std::string::npos &&
                 line[digits] == '.' &&
                 std::isdigit(static_cast<unsigned char>(line[digits + 1])) &&
                 line.compare(digits + 2, 5, " ms  ") == 0;
    EXPECT_TRUE(stamp) << line;
    if (stamp) rests.push_back(line.substr(digits + 7));
  }
  return rests;
}

// Runs mmi-host with standard error on a pseudo-terminal; returns what it
// wrote there.
// NO_COLOR is taken away unless env sets it.
std::string run_on_terminal(const std::vector<std::string>& args, int* status,
                            const env_list& env = {}) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  std::string slave = ptsname(master);
  std::vector<std::string> argv = mmi_test::host_command();
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    int terminal = open(slave.c_str(), O_RDWR);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(terminal, 2);
    unsetenv("NO_COLOR");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> pointers;
    pointers.reserve(argv.size());
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the last writer closed the terminal
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  waitpid(pid, status, 0);
  close(master);
  return seen;
}

// The lines a terminal shows after `seen` is written to it: a carriage
// return goes to the line's start, ESC [ K clears to its end, other escape
// sequences (colour) show nothing, every other character is written over
// what is there. What a person reads, whichever way it was drawn.
std::vector<std::string> screen_lines(const std::string& seen) {
  std::vector<std::string> screen(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    char c = seen[i];
    std::string& line = screen.back();
    if (c == '\033' && i + 1 < seen.size() && seen[i + 1] == '[') {
      std::size_t end = seen.find_first_not_of("0123456789;", i + 2);
      if (end == std::string::npos) break;
      if (seen[end] == 'K') line.erase(std::min(column, line.size()));
      i = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.emplace_back();
      column = 0;
    } else {
      if (line.size() < column) line.resize(column, ' ');
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (screen.back().empty()) screen.pop_back();
  return screen;
}

// --- Standard output is the requester's channel -----------------------------

TEST(CliOutput, StdoutCarriesOnlyReplies) {
  host_result run = run_fake({"noise", "echo a b"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "quiet\nab");
  // The module's own output and its command's output land on standard error.
  for (const char* text :
       {"WIFI\nnoise\n", "printf noise\n", "puts noise\n", "stderr noise\n", "command noise\n"}) {
    EXPECT_THAT(run.err, HasSubstr(text));
  }
}

TEST(CliOutput, EachReplyArrivesWholeAndInOrder) {
  host_result run = run_fake({"format", "echo a b c"});
  ASSERT_EQ(run.requests.size(), 2U);
  // Conversions in arguments stay text; a long reply is not cut.
  EXPECT_THAT(replies_of(run.requests[0]),
              ElementsAre("100% %n|   ab|\n", std::string(3000, 'x') + "\n"));
  EXPECT_THAT(replies_of(run.requests[1]), ElementsAre("a", "b", "c"));
  EXPECT_EQ(run.out, mmi_test::replies_text(run.requests[0]) + "abc");
  for (const auto& request : run.requests) {
    for (const auto& each : request.replies) {
      EXPECT_GE(each.ms, request.begin_ms);
      EXPECT_LE(each.ms, request.end_ms);
    }
  }
}

// --- Requests ----------------------------------------------------------------

TEST(CliRequests, StdinLinesSplitOnBlanksAndTabs) {
  struct row {
    const char* input;
    std::vector<std::vector<std::string>> replies;  // per request
  };
  // clang-format off
  const row rows[] = {
    {"echo a  b\n",                               {{"a", "b"}}},
    {"\techo\ta\t\tb \r\n",                       {{"a", "b"}}},
    {"# comment\n\n   \n echo c\n  # indented\n", {{"c"}}},
    {"echo last",                                 {{"last"}}},
    {"echo x\r\n\r\necho y\n",                    {{"x"}, {"y"}}},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.input);
    host_result run = run_fake({}, each.input);
    EXPECT_EQ(run.exit_status, 0);
    ASSERT_EQ(run.requests.size(), each.replies.size());
    for (std::size_t i = 0; i < each.replies.size(); ++i) {
      EXPECT_EQ(replies_of(run.requests[i]), each.replies[i]);
    }
  }
}

TEST(CliRequests, EachArgumentIsOneRequest) {
  host_result run = run_fake({"echo a b", "  mode\t", "mode x y"});
  ASSERT_EQ(run.requests.size(), 3U);
  EXPECT_THAT(replies_of(run.requests[0]), ElementsAre("a", "b"));
  // The count includes the module's name at index 0.
  EXPECT_THAT(replies_of(run.requests[1]), ElementsAre("mode 0 count 2\n"));
  EXPECT_THAT(replies_of(run.requests[2]), ElementsAre("mode 0 count 4\n"));
}

TEST(CliRequests, CommandsCannotReadTheRequests) {
  // "stdin" runs cat on standard input; the requests after it must survive,
  // also those past what the host has read ahead into its buffer.
  std::string input = "stdin\n";
  for (int i = 0; i < 20000; ++i) input += "# filler\n";
  host_result run = run_fake({}, input + "echo after\n");
  ASSERT_EQ(run.requests.size(), 2U);
  EXPECT_THAT(replies_of(run.requests[1]), ElementsAre("after"));
}

// --- Exit status -------------------------------------------------------------

TEST(CliExit, StatusFollowsVerdictsAndModuleExit) {
  struct row {
    std::vector<std::string> requests;
    int status;
    std::size_t completed;  // requests that returned
    std::size_t begun;
    const char* out;
  };
  // clang-format off
  const row rows[] = {
    {{"echo a"},                          0, 1, 1, "a"},
    {{"fail"},                            1, 1, 1, ""},
    {{"fail", "echo b"},                  1, 2, 2, "b"},
    {{"echo a", "exit", "echo never"},    1, 1, 2, "abye\n"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.requests.back());
    host_result run = run_fake(each.requests);
    EXPECT_EQ(run.exit_status, each.status);
    EXPECT_EQ(run.out, each.out);
    ASSERT_EQ(run.requests.size(), each.begun);
    EXPECT_EQ(std::count_if(run.requests.begin(), run.requests.end(),
                            [](const auto& r) { return r.completed; }),
              static_cast<long>(each.completed));
  }
}

TEST(CliExit, ModuleExitKeepsRepliesSentBeforeIt) {
  host_result run = run_fake({"exit"});
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_EQ(run.requests.size(), 1U);
  EXPECT_FALSE(run.requests[0].completed);
  EXPECT_THAT(replies_of(run.requests[0]), ElementsAre("bye\n"));
}

TEST(CliUsage, ErrorsSayWhyAndStatusTwo) {
  mmi_test::scratch_dir dir;
  std::string broken = dir.file_with("broken.so", "not a shared library\n");
  struct row {
    std::vector<std::string> args;
    const char* says;
    bool command_line;  // then a second line points to --help, as GNU tools do
  };
  // What each refusal says is tested in process (tests/host/options_test);
  // here, one of each kind as the process reports it.
  const row rows[] = {
      {{"--verbose"}, "unknown option '--verbose'", true},
      {{"--run-mode"}, "option '--run-mode' needs a value", true},
      {{"--run-mode", "x", "echo a"}, "--run-mode expects a number", true},
      {{"--config-file", "/nonexistent/mmi.conf", "echo a"}, "cannot read config file", true},
      {{"--clock", "sometimes", "echo a"},
       "--clock expects real or simulated, got \"sometimes\"",
       true},
      // This machine's own tools take its time, which a simulated clock would not see pass.
      {{"--clock", "simulated", "echo a"},
       "--clock simulated is for a simulated phone: give --sim too",
       false},
      {{"--module", "/nonexistent/mmi_wifi.so", "echo a"}, "cannot load module", false},
      {{"--module", broken, "echo a"}, "cannot load module", false},
      {{"--module", SILENT_MODULE_PATH, "echo a"}, "module registered nothing", false},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.args.front() + " " + (each.args.size() > 1 ? each.args[1] : ""));
    host_result run = run_fake(each.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.requests.empty());
    std::vector<std::string> said = lines_of(run.err);
    ASSERT_EQ(said.size(), each.command_line ? 2U : 1U) << run.err;
    EXPECT_EQ(said[0].rfind("mmi-host: ", 0), 0U) << run.err;
    EXPECT_THAT(said[0], HasSubstr(each.says));
    if (each.command_line) {
      EXPECT_EQ(said[1], "Try 'mmi-host --help' for more information.");
    }
  }
}

// Options are taken as GNU tools take them: a unique beginning of a name,
// --opt=value or --opt value, anywhere before "--".
TEST(CliUsage, OptionsTakeUniquePrefixesAndBothValueForms) {
  host_result run =
      run_fake({"echo a", "--verd", "--run-m=1", "mode", "--run-mode", "2", "mode", "--", "--x"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "amode 2 count 2\nmode 2 count 2\n");
  EXPECT_THAT(lines_starting(run.err, "verdict: "), ::testing::SizeIs(4));
  ASSERT_EQ(run.requests.size(), 4U);
  EXPECT_THAT(run.requests[3].words, ElementsAre("--x"));
}

TEST(CliUsage, HelpNamesTheOptionsAndWhereCommandsGo) {
  host_result run = run_host({{"--help"}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(run.out, HasSubstr("Usage: mmi-host [options] [REQUEST...]"));
  EXPECT_THAT(run.out, HasSubstr("this machine's own tools"));
  for (const char* option :
       {"--module", "--config ", "--config-file", "--run-mode", "--dispatch", "--verdicts",
        "--trace", "--sim ", "--sim-state", "--sim-knob", "--clock", "--reply-log"}) {
    EXPECT_THAT(run.out, HasSubstr(option));
  }
}

// --- Dispatch, configuration, run mode, verdicts ------------------------------

TEST(CliDispatch, RoutesToTheChosenFunction) {
  struct row {
    const char* dispatch;
    const char* reply;
  };
  // clang-format off
  const row rows[] = {
    {"entry",  "v"},
    {"prima",  "wcntest(0) echo\n"},
    {"pronto", "wcntest(1) echo\n"},
    {"wcn:7",  "wcntest(7) echo\n"},
    {"bcm",    "bcmtest echo\n"},
    {"ath",    "athtest echo\n"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.dispatch);
    host_result run = run_fake({"--dispatch", each.dispatch, "echo v"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, each.reply);
  }
}

TEST(CliDispatch, SaysWhenConfigAndRunModePlayNoPart) {
  const char* notice = "play no part with --dispatch bcm";
  EXPECT_THAT(run_fake({"--dispatch", "bcm", "--config", "a=b", "echo"}).err, HasSubstr(notice));
  EXPECT_THAT(run_fake({"--dispatch", "bcm", "--run-mode", "0", "echo"}).err, HasSubstr(notice));
  EXPECT_THAT(run_fake({"--dispatch", "bcm", "echo"}).err, Not(HasSubstr("play no part")));
  EXPECT_THAT(run_fake({"--config", "a=b", "echo"}).err, Not(HasSubstr("play no part")));
}

TEST(CliConfig, ValuesKeptVerbatimAndLaterOnesWin) {
  mmi_test::scratch_dir dir;
  std::string file = dir.file_with("host.conf", "a=1\n# a=comment\n\nb= two \r\nc==x=\n");
  host_result run = run_fake({"--config-file", file, "--config", "a=3", "--config", "k= CLPC ",
                              "config a", "config b", "config c", "config k", "config missing"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "[3]\n[ two ]\n[=x=]\n[ CLPC ]\n[(none)]\n");
}

TEST(CliConfig, RunModeReachesTheModule) {
  EXPECT_EQ(run_fake({"mode"}).out, "mode 0 count 2\n");
  EXPECT_EQ(run_fake({"--run-mode", "1", "mode"}).out, "mode 1 count 2\n");
  EXPECT_EQ(run_fake({"--run-mode=-3", "mode"}).out, "mode -3 count 2\n");
}

TEST(CliVerdicts, OneLinePerRequestOnlyWhenAsked) {
  host_result run = run_fake({"--verdicts", "echo a", "fail"});
  // What they said before, then the duration and notes in parentheses.
  EXPECT_THAT(lines_starting(run.err, "verdict: "),
              ElementsAre(MatchesRegex("verdict: echo a: pass \\([0-9]+ ms\\)"),
                          MatchesRegex("verdict: fail: fail \\([0-9]+ ms, no reply\\)")));
  EXPECT_THAT(run_fake({"echo a", "fail"}).err, Not(HasSubstr("verdict:")));
}

// --- Command trace --------------------------------------------------------------

TEST(CliTrace, FileRecordsEveryCallWithItsThread) {
  host_result run = run_fake({"run", "pipe", "thread"});
  ASSERT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.requests.size(), 3U);
  std::vector<std::string> seen;
  for (const auto& entry : run.trace)
    seen.push_back(entry.thread + " " + entry.call + " [" + entry.text + "]");
  // Exactly the module's calls: the host's own threads and a sanitizer's
  // background thread are not in it.
  EXPECT_THAT(seen, ElementsAre("request system [ true ]", "request system [ true ]",
                                "request popen [printf 'line %s\\n' one]",
                                "request pthread_create []", "worker system [true worker]"));
  EXPECT_EQ(mmi_test::commands_during(run, run.requests[0]).size(), 2U);
  EXPECT_EQ(mmi_test::commands_during(run, run.requests[2]).size(), 1U);
  for (std::size_t i = 1; i < run.trace.size(); ++i)
    EXPECT_LE(run.trace[i - 1].ms, run.trace[i].ms);
}

TEST(CliTrace, HumanLinesOnlyWithTraceOption) {
  host_result run = run_fake({"--trace", "run", "thread", "pipe"});
  ASSERT_EQ(run.exit_status, 0);
  // Quotes show the blanks at both ends; a backslash in the text is doubled.
  // Each end shows how the command ended and how long it ran.
  const char* took = " after [0-9]+\\.[0-9] ms";
  EXPECT_THAT(
      human_trace(run.err),
      ElementsAre(
          "request  system          \" true \"",
          MatchesRegex(std::string("request  system end      \" true \"  exit 0") + took),
          "request  system          \" true \"",
          MatchesRegex(std::string("request  system end      \" true \"  exit 0") + took),
          "request  pthread_create", "worker   system          \"true worker\"",
          MatchesRegex(std::string("worker   system end      \"true worker\"  exit 0") + took),
          MatchesRegex(std::string("worker   thread end      thread 1") + took),
          "request  popen           \"printf 'line %s\\\\n' one\"",
          MatchesRegex(
              std::string("request  popen end       \"printf 'line %s\\\\\\\\n' one\"  exit 0") +
              took)))
      << run.err;

  host_result quiet = run_fake({"run"});
  EXPECT_TRUE(lines_starting(quiet.err, "trace ").empty()) << quiet.err;
  EXPECT_EQ(quiet.trace.size(), 2U);  // the file is written all the same
}

// --- Fault injection -----------------------------------------------------------

TEST(CliFault, NthCallFailsAsAsked) {
  struct row {
    const char* fault;
    std::vector<std::string> requests;
    const char* out;
    int status;
  };
  // clang-format off
  const row rows[] = {
    {"system=2",                {"run"},                  "system 0 -1\n",                     0},
    {"system=1",                {"run", "run"},           "system -1 0\nsystem 0 0\n",         0},
    {"popen=1",                 {"pipe", "pipe"},         "popen null EMFILE\nline one\n",     0},
    {"pthread_create=1",        {"thread", "echo never"}, "thread EAGAIN\n",                   1},
    {"pthread_create=2",        {"thread", "thread"},     "thread done\nthread EAGAIN\n",      1},
    {"popen=2,system=3",        {"run", "pipe", "run"},   "system 0 0\nline one\nsystem -1 0\n", 0},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.fault);
    host_result run = run_fake(each.requests, "", {{"MMI_FAULT", each.fault}});
    EXPECT_EQ(run.exit_status, each.status);
    EXPECT_EQ(run.out, each.out);
  }
}

TEST(CliFault, FailedThreadStartIsRecordedAndEndsTheProcess) {
  host_result run = run_fake({"thread"}, "", {{"MMI_FAULT", "pthread_create=1"}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.err, HasSubstr("Create pthread error!\n"));
  ASSERT_EQ(run.trace.size(), 1U);
  EXPECT_EQ(run.trace[0].call, "pthread_create");
  EXPECT_TRUE(mmi_test::commands(run).empty());  // the worker never ran
}

// A bad entry is refused loudly: the shim names each one, mmi-host stops
// before the module runs anything.
TEST(CliFault, RefusedEntriesAreNamedAndStopTheRun) {
  for (const char* fault :
       {"system=0,fork=1", "popen=1,bogus=1", "system=4294967297", "system=99999999999999999999"}) {
    SCOPED_TRACE(fault);
    host_result run = run_fake({"run"}, "", {{"MMI_FAULT", fault}});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("mmi-host: MMI_FAULT entry \""));
    EXPECT_TRUE(run.requests.empty());
  }
  host_result run = run_fake({"run"}, "", {{"MMI_FAULT", "system=0,fork=1"}});
  EXPECT_THAT(run.err, HasSubstr("MMI_FAULT entry \"system=0\""));
  EXPECT_THAT(run.err, HasSubstr("MMI_FAULT entry \"fork=1\""));
}

// --- Process setup ----------------------------------------------------------------

TEST(CliProcess, CommandsStartWithDefaultSigpipe) {
  mmi_test::host_invocation invocation{{"--module", FAKE_MODULE_PATH, "sigpipe"}};
  invocation.start_with_sigpipe_ignored = true;
  EXPECT_EQ(run_host(invocation).out, "sigpipe default\n");
}

TEST(CliProcess, RelativePathsSurviveTheMoveOntoThePhone) {
  // The simulated phone chdir()s into its state directory before the module
  // loads; paths given relative to where mmi-host started must still work.
  mmi_test::scratch_dir dir;
  const std::string& base = dir.path();
  ASSERT_EQ(symlink(FAKE_MODULE_PATH, (base + "/module.so").c_str()), 0);
  std::ofstream(base + "/host.conf") << "k=from file\n";
  mmi_test::host_invocation invocation{
      {"--module", "module.so", "--config-file", "host.conf", "--sim-state", "phone", "config k"}};
  invocation.cwd = base;
  host_result run = run_host(invocation);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "[from file]\n");
  struct stat state {};
  EXPECT_EQ(stat((base + "/phone").c_str(), &state), 0);
  EXPECT_TRUE(S_ISDIR(state.st_mode));
}

constexpr char kErase[] = "\r\033[K";
constexpr char kRed[] = "\033[31m";

TEST(CliProcess, ProgressLineOnATerminal) {
  int status = -1;
  std::string seen =
      run_on_terminal({"--module", FAKE_MODULE_PATH, "--verdicts", "sleep 1500", "fail"}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
  // n of N, drawn as the request starts and redrawn in place with its
  // running time while it runs: on the real clock (no simulated phone), so
  // the sleep is long enough for a redraw past 0.0 s however loaded the
  // machine is.
  const std::string drawn = std::string(kErase) + "[1/2] sleep 1500  ";
  std::size_t first = seen.find(drawn + "0.0 s");
  ASSERT_NE(first, std::string::npos) << seen;
  bool time_went_on = false;
  for (std::size_t at = seen.find(drawn, first + 1); at != std::string::npos;
       at = seen.find(drawn, at + 1))
    time_went_on = time_went_on || seen.compare(at + drawn.size(), 5, "0.0 s") != 0;
  EXPECT_TRUE(time_went_on) << seen;
  std::size_t second = seen.find("[2/2] fail  ");
  ASSERT_NE(second, std::string::npos) << seen;
  // Erased before the verdict and the summary are written.
  std::size_t verdict = seen.find("verdict: fail: fail");
  ASSERT_NE(verdict, std::string::npos) << seen;
  std::size_t erased = seen.rfind(kErase, verdict);
  EXPECT_GT(erased, second);
  EXPECT_EQ(seen.find("s\r\nmmi-host:"), std::string::npos) << seen;
}

TEST(CliProcess, ProgressLineCountsAScriptFile) {
  // A -f script is read whole before the run, so its length is known.
  mmi_test::scratch_dir dir;
  std::string script = dir.path() + "/two.txt";
  std::ofstream(script) << "lines a\n  > a\n# a comment\nsleep 200\n";
  int status = -1;
  std::string seen = run_on_terminal({"--module", FAKE_MODULE_PATH, "-f", script}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("[1/2] lines a  0."), std::string::npos) << seen;
  EXPECT_NE(seen.find("[2/2] sleep 200  0."), std::string::npos) << seen;
}

TEST(CliProcess, FailuresInColourAsAsked) {
  struct row {
    const char* name;
    std::vector<std::string> options;
    env_list env;
    bool coloured;
  };
  // clang-format off
  const row rows[] = {
    {"a terminal",           {},                 {},                 true},
    {"NO_COLOR",             {},                 {{"NO_COLOR", "1"}}, false},
    {"an empty NO_COLOR",    {},                 {{"NO_COLOR", ""}},  true},
    {"--color=never",        {"--color=never"},  {},                 false},
    {"--color=always",       {"--color=always"}, {{"NO_COLOR", "1"}}, true},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--verdicts", "lines a", "fail"};
    args.insert(args.end(), each.options.begin(), each.options.end());
    int status = -1;
    std::string seen = run_on_terminal(args, &status, each.env);
    EXPECT_NE(seen.find("[2/2] fail"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(std::string(kRed) + "verdict: fail: fail") != std::string::npos,
              each.coloured)
        << seen;
    // A request that passed is never painted.
    EXPECT_NE(seen.find("verdict: lines a: pass"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(std::string(kRed) + "verdict: lines a"), std::string::npos) << seen;
  }
}

TEST(CliProcess, ExpectationRowsThatDifferInColour) {
  // Standard input is /dev/null on the terminal run: the script as arguments
  // cannot carry expectations, so they come from a run off the terminal.
  host_result run = run_fake({"--color=always"}, "lines a b\n  > a\n  > c\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("\n    > a      | a\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::string(kRed) + "  ! > c      | b\033[0m\n"), std::string::npos)
      << run.err;
}

TEST(CliProcess, ModuleLogKeepsTheTerminalToMmiHostsLines) {
  mmi_test::scratch_dir dir;
  std::string log = dir.path() + "/module.log";
  int status = -1;
  std::string seen = run_on_terminal(
      {"--module", FAKE_MODULE_PATH, "--verdicts", "--module-log", log, "noise", "echo a b"},
      &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  std::string logged = mmi_test::read_file(log);
  // What the module and its command wrote is in the file, not on the terminal.
  for (const char* text : {"WIFI\nnoise\n", "printf noise", "stderr noise", "command noise"}) {
    EXPECT_NE(logged.find(text), std::string::npos) << logged;
  }
  for (const std::string& line : lines_of(seen)) {
    std::string shown =
        line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
    if (shown.empty() || shown == "\033[K") continue;
    EXPECT_TRUE(shown.rfind("verdict: ", 0) == 0 || shown.rfind("mmi-host: ", 0) == 0 ||
                shown.rfind("\033[K[", 0) == 0)
        << shown;
  }
  EXPECT_NE(seen.find("mmi-host: 2 requests: 2 passed"), std::string::npos) << seen;
}

TEST(CliProcess, ModuleOutputOnTheTerminalIsFoldedIntoOneDimLineBeforeItsVerdict) {
  // Without --module-log, what the module and its commands write shares the
  // terminal with the progress line. The module logs a request word by word,
  // so what it and its commands wrote while a request ran is folded into one
  // dim line right above the request's verdict: a line written in two halves
  // 300 ms apart (progress redraws between them) and one without its line
  // feed come whole, and no progress line is left on the screen.
  int status = -1;
  std::string seen = run_on_terminal(
      {"--module", FAKE_MODULE_PATH, "--verdicts", "noise", "halves", "sleep 300"}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("[3/3] sleep 300  0."), std::string::npos) << seen;  // it was drawn
  std::vector<std::string> screen = screen_lines(seen);
  std::string shown;
  for (const std::string& line : screen) shown += line + "\n";
  struct folded {
    const char* verdict;
    std::vector<std::string> pieces;  // in the line above it; the module's streams in any order
  };
  // clang-format off
  const folded rows[] = {
    {"verdict: noise: pass",     {"WIFI noise", "printf noise", "puts noise", "stderr noise", "command noise"}},
    {"verdict: halves: pass",    {"WIFI halves", "first half, second half", "no line feed"}},
    {"verdict: sleep 300: pass", {"WIFI sleep 300"}},
  };
  // clang-format on
  for (const folded& row : rows) {
    SCOPED_TRACE(row.verdict);
    auto verdict = std::find_if(screen.begin(), screen.end(), [&row](const std::string& line) {
      return line.rfind(row.verdict, 0) == 0;
    });
    ASSERT_NE(verdict, screen.end()) << shown;
    ASSERT_NE(verdict, screen.begin()) << shown;
    const std::string& above = *(verdict - 1);
    for (const std::string& piece : row.pieces)
      EXPECT_NE(above.find(piece), std::string::npos) << shown;
  }
  EXPECT_NE(seen.find("\033[2mWIFI halves first half, second half no line feed\033[0m"),
            std::string::npos)
      << seen;
  ASSERT_GE(screen.size(), 2U);
  EXPECT_EQ(screen[screen.size() - 2].rfind("mmi-host: 3 requests: 3 passed", 0), 0U) << shown;
  EXPECT_EQ(screen.back().rfind("mmi-host: ==== 3 passed in ", 0), 0U) << shown;
  for (const std::string& line : screen) EXPECT_EQ(line.find("/3] "), std::string::npos) << shown;
}

TEST(CliProcess, NoProgressNorColourOffATerminal) {
  host_result run = run_fake({"--verdicts", "sleep 300", "fail"});
  EXPECT_EQ(run.out, "slept\n");
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("[1/2]"), std::string::npos) << run.err;
}

}  // namespace
