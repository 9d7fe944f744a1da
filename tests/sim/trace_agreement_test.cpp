// The host's trace of command lines and the simulated phone's record of
// tool calls tell one story: every tool named in a traced line ran, in
// order, and no tool ran that no traced line named.
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/phone.h"
#include "tests/support/host_run.h"

namespace {

const std::set<std::string> kTools = {"insmod", "rmmod", "ifconfig", "iwpriv", "iwlist",
                                      "iwconfig", "iw", "wl", "athtestcmd"};

struct Segment {
  std::string argv;  // words joined by one blank, quotes removed
  bool optional;     // after "||": runs only when what came before failed
};

// The tool calls a command line makes: its pipeline stages that start with
// one of our tools, split into words as the shell splits them.
std::vector<Segment> tool_segments(const std::string& line) {
  std::vector<Segment> segments;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false, optional = false, next_optional = false;
  auto end_word = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  auto end_stage = [&] {
    end_word();
    if (!words.empty() && kTools.count(words[0])) {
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
      if (c == '\'') quoted = false;
      else word += c;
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

struct Call {
  double ms;
  std::string argv;
};

std::vector<Call> recorded_calls(const simtest::Phone& phone) {
  std::vector<Call> calls;
  for (const std::string& line : phone.calls()) {
    std::istringstream in(line);
    Call call;
    int status = 0;
    in >> call.ms >> status;
    std::getline(in, call.argv);
    call.argv.erase(0, call.argv.find_first_not_of(' '));
    calls.push_back(call);
  }
  return calls;
}

TEST(SimCallRecord, SplitsTracedLinesIntoToolCalls) {
  std::vector<Segment> s = tool_segments(
      "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].argv, "iwconfig wlan0");
  EXPECT_FALSE(s[0].optional);
  EXPECT_TRUE(s[1].optional);
  s = tool_segments("insmod system/lib/modules/wlan.ko  con_mode=5");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].argv, "insmod system/lib/modules/wlan.ko con_mode=5");
  EXPECT_TRUE(tool_segments("echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/x").empty());
}

TEST(SimCallRecord, AgreesWithTheHostTraceOverAFactoryRun) {
  simtest::Phone phone({"assoc.after=2"});
  // Driver loads and unloads from worker threads, a check whose second
  // iwconfig runs only once associated, test commands, a relayed report.
  mmi_test::host_invocation run_args({"--sim-state", phone.dir(), "on", "connect 5G", "testmode on", "tx 11a 153",
                                      "rx 36 report", "off"});
  mmi_test::host_result run = mmi_test::run_host(run_args);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<mmi_test::trace_entry> traced = mmi_test::commands(run);
  std::vector<Call> calls = recorded_calls(phone);
  ASSERT_FALSE(traced.empty());
  ASSERT_FALSE(calls.empty());

  // Each tool call belongs to the latest traced line that started before it
  // (one clock for both records) and runs before that line ends; the
  // factory run's lines do not overlap.
  size_t next = 0;
  for (size_t k = 0; k < traced.size(); ++k) {
    SCOPED_TRACE(traced[k].text);
    double until = k + 1 < traced.size() ? traced[k + 1].ms : 1e300;
    std::vector<std::string> got;
    ASSERT_TRUE(traced[k].ended);
    while (next < calls.size() && calls[next].ms < until) {
      EXPECT_GE(calls[next].ms, traced[k].ms) << calls[next].argv << " started before any traced line";
      EXPECT_LE(calls[next].ms, traced[k].end_ms) << calls[next].argv << " ran after its line had ended";
      got.push_back(calls[next++].argv);
    }
    std::vector<Segment> want = tool_segments(traced[k].text);
    size_t mandatory = 0;
    while (mandatory < want.size() && !want[mandatory].optional) ++mandatory;
    ASSERT_GE(got.size(), mandatory) << testing::PrintToString(got);
    ASSERT_LE(got.size(), want.size()) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i].argv);
  }
  EXPECT_EQ(next, calls.size()) << "calls after the last traced line";
}

}  // namespace
