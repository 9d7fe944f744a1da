// The host's trace of command lines and the simulated phone's record of
// tool calls tell one story: every tool named in a traced line ran, in
// order, and no tool ran that no traced line named. And every command name
// in the module's lines is one the phone answers (sim/phone_tools.h), the
// list the session checks before it lets the module run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/phone_tools.h"
#include "tests/sim/phone.h"
#include "tests/support/host_run.h"

namespace {

// The tools that record each call of theirs in calls.log.
std::set<std::string> recording_tools() {
  std::set<std::string> names;
  for (const sim::phone_tool& tool : sim::kPhoneTools)
    if (tool.by == sim::answered_by::tool) names.insert(tool.name);
  return names;
}

struct segment {
  std::string argv;  // words joined by one blank, quotes removed
  bool optional;     // after "||": runs only when what came before failed
};

// A command line's pipeline stages, split into words as the shell splits them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
std::vector<segment> segments(const std::string& line) {
  std::vector<segment> segments;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  bool optional = false;
  bool next_optional = false;
  auto end_word = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  auto end_stage = [&] {
    end_word();
    if (!words.empty()) {
      std::string argv;
      for (const std::string& w : words) argv += (argv.empty() ? "" : " ") + w;
      segments.push_back({argv, optional});
    }
    words.clear();
    optional = optional || next_optional;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\'')
        quoted = false;
      else
        word += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '|') {
      next_optional = i + 1 < line.size() && line[i + 1] == '|';
      if (next_optional) ++i;
      end_stage();
    } else if (c == ' ') {
      end_word();
    } else {
      word += c;
      in_word = true;
    }
  }
  end_stage();
  return segments;
}

std::string command_name(const segment& s) { return s.argv.substr(0, s.argv.find(' ')); }

// The tool calls a command line makes: its stages that start with one of our tools.
std::vector<segment> tool_segments(const std::string& line) {
  static const std::set<std::string> tools = recording_tools();
  std::vector<segment> found;
  for (const segment& s : segments(line))
    if (tools.count(command_name(s))) found.push_back(s);
  return found;
}

struct recorded_call {
  double ms;
  std::string argv;
};

std::vector<recorded_call> recorded_calls(const simtest::test_phone& phone) {
  std::vector<recorded_call> calls;
  for (const std::string& line : phone.calls()) {
    std::istringstream in(line);
    recorded_call call;
    int status = 0;
    in >> call.ms >> status;
    std::getline(in, call.argv);
    call.argv.erase(0, call.argv.find_first_not_of(' '));
    calls.push_back(call);
  }
  return calls;
}

TEST(SimCallRecord, SplitsTracedLinesIntoToolCalls) {
  std::vector<segment> s = tool_segments(
      "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'");
  ASSERT_EQ(s.size(), 2U);
  EXPECT_EQ(s[0].argv, "iwconfig wlan0");
  EXPECT_FALSE(s[0].optional);
  EXPECT_TRUE(s[1].optional);
  s = tool_segments("insmod system/lib/modules/wlan.ko  con_mode=5");
  ASSERT_EQ(s.size(), 1U);
  EXPECT_EQ(s[0].argv, "insmod system/lib/modules/wlan.ko con_mode=5");
  EXPECT_TRUE(tool_segments("echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/x").empty());
}

TEST(SimCallRecord, AgreesWithTheHostTraceOverAFactoryRun) {
  simtest::test_phone phone({"assoc.after=2"});
  // Driver loads and unloads from worker threads, a check whose second
  // iwconfig runs only once associated, test commands, a relayed report.
  mmi_test::host_invocation run_args({"--sim-state", phone.dir(), "on", "connect 5G", "testmode on",
                                      "tx 11a 153", "rx 36 report", "off"});
  mmi_test::host_result run = mmi_test::run_host(run_args);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<mmi_test::trace_entry> traced = mmi_test::commands(run);
  std::vector<recorded_call> calls = recorded_calls(phone);
  ASSERT_FALSE(traced.empty());
  ASSERT_FALSE(calls.empty());

  // On the simulated clock (the tools stamp calls.log with it) a command
  // takes no time and the lines run one at a time: each line's tool calls
  // are the next ones recorded, stamped with the line's start, which is
  // also its end.
  size_t next = 0;
  for (auto& k : traced) {
    SCOPED_TRACE(k.text);
    ASSERT_TRUE(k.ended);
    EXPECT_EQ(k.end_ms, k.ms);
    std::vector<segment> want = tool_segments(k.text);
    std::vector<std::string> got;
    // The stages after "||" ran only when the next call is theirs.
    for (size_t i = 0; i < want.size() && next < calls.size(); ++i) {
      if (want[i].optional && (calls[next].argv != want[i].argv || calls[next].ms != k.ms)) break;
      EXPECT_EQ(calls[next].ms, k.ms) << calls[next].argv;
      got.push_back(calls[next++].argv);
    }
    size_t mandatory = 0;
    while (mandatory < want.size() && !want[mandatory].optional) ++mandatory;
    ASSERT_GE(got.size(), mandatory) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i].argv);
  }
  EXPECT_EQ(next, calls.size()) << "calls after the last traced line";
}

// Factory runs of each family, through every verb it has: each command
// name the module's lines call must be one the phone answers, or a session
// would let it through to the machine. A line the module gains with a new
// tool makes this fail until the phone provides it.
struct family_run {
  const char* name;
  const char* dispatch;
  std::vector<std::string> requests;
  std::set<std::string> names;  // at least these, so a run that did nothing cannot pass
};

class SimPhoneTools : public ::testing::TestWithParam<family_run> {};

void PrintTo(const family_run& run, std::ostream* os) { *os << run.name; }

TEST_P(SimPhoneTools, AnswerEveryNameTheModuleCalls) {
  std::set<std::string> answered;
  for (const sim::phone_tool& tool : sim::kPhoneTools) answered.insert(tool.name);
  simtest::test_phone scratch;
  std::vector<std::string> args = {"--dispatch",  GetParam().dispatch,
                                   "--sim-state", scratch.dir() + "/phone",
                                   "--sim-knob",  std::string("chip=") + GetParam().name};
  args.insert(args.end(), GetParam().requests.begin(), GetParam().requests.end());
  mmi_test::host_result run = mmi_test::run_host({args});
  ASSERT_NE(run.exit_status, 2) << run.err;
  std::set<std::string> called;
  for (const mmi_test::trace_entry& line : mmi_test::commands(run)) {
    for (const segment& s : segments(line.text)) {
      called.insert(command_name(s));
      EXPECT_TRUE(answered.count(command_name(s))) << command_name(s) << " in: " << line.text;
    }
  }
  for (const std::string& name : GetParam().names)
    EXPECT_TRUE(called.count(name)) << name << " was not called";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, SimPhoneTools, ::testing::Values(
  family_run{"wcn", "entry",
             {"on", "state", "connect 5G", "connect 2.4G", "disconnect", "setband auto", "testmode on",
              "tx 11n 36 ht20", "tx 11b 1", "rx 36 on", "rx 36 report", "tx off", "nst on", "testmode off", "off"},
             {"insmod", "ifconfig", "iwlist", "grep", "iwconfig", "iwpriv", "rmmod"}},
  family_run{"bcm", "bcm",
             {"on", "nst on", "state", "testmode on", "tx 11b 1", "tx 11n 7", "rx 7 on", "rx 7 report", "tx off",
              "testmode off", "off"},
             {"ifconfig", "wl", "echo"}},
  family_run{"ath", "ath",
             {"testmode on", "tx 11b 1", "rx 1 on", "rx 1 report", "tx off", "nst on", "testmode off", "on",
              "tx 11g 7", "state", "off"},
             {"insmod", "ifconfig", "iw", "athtestcmd", "rmmod"}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
