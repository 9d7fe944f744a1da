// Tools that misbehave: megabytes of output into a capture, lines longer
// than the runner's line buffer, NUL bytes and printf conversions in a
// relayed report, a writer that never stops, and a tool that never ends
// inside a worker. Each must leave the request's replies as the module's
// own texts say and every later request working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/hardening/sim_run.h"
#include "tests/support/scratch.h"

namespace {

using hardening::strings;
using mmi_test::host_result;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kOnOk[] = "WIFI on success!\n";
constexpr char kOffOk[] = "WIFI off success!\n";
constexpr char kSingleCarrier[] = "entry single carrier wave testmode!\n";
constexpr char kScanned[] = "WIFI test success!\n";
constexpr char kNotScanned[] = "WIFI test failed!\n";
constexpr char kOpenFailed[] = "WIFI open failed!\n";

// Each request's replies, in order.
std::vector<strings> replies_by_request(const host_result& run) {
  std::vector<strings> out;
  for (const mmi_test::request_record& request : run.requests)
    out.push_back(mmi_test::replies_of(request));
  return out;
}

// The Broadcom and Atheros dispatchers wait for no worker, and a loaded
// machine may take longer than a request's pause for a worker's commands.
// So "state" is asked until the worker's effect shows: the replies of
// requests [from, to) are `before`, then `after` to the end, `after` at
// least once.
constexpr std::size_t kStatesAsked = 6;  // 3 s, well above what the workers need

void expect_settles(const std::vector<strings>& replies, std::size_t from, std::size_t to,
                    const char* before, const char* after) {
  ASSERT_LE(to, replies.size());
  bool settled = false;
  for (std::size_t i = from; i < to; ++i) {
    if (replies[i] == strings{after}) settled = true;
    EXPECT_EQ(replies[i], strings{settled ? after : before}) << "request " << i;
  }
  EXPECT_TRUE(settled) << "no \"" << after << "\" by request " << to - 1;
}

// "on", two "nst on" (1.5 s each) while the on worker scans about 2 s
// after its start, "state" until the scan shows, "off", and "state" until
// the off worker has emptied the result and cleared the flag.
const strings kOnAndOff = [] {
  strings requests = {"on", "nst on", "nst on"};
  requests.insert(requests.end(), kStatesAsked, "state");
  requests.push_back("off");
  requests.insert(requests.end(), kStatesAsked, "state");
  return requests;
}();
constexpr std::size_t kOff = 3 + kStatesAsked;

void expect_completed(const host_result& run, std::size_t requests) {
  EXPECT_EQ(run.exit_status, 0) << run.err.substr(0, 4000);
  ASSERT_EQ(run.requests.size(), requests);
  for (const mmi_test::request_record& request : run.requests) EXPECT_TRUE(request.completed);
}

// ---------------------------------------------------------------------------
// Megabytes of scan output into g_result: the capture stops at its limit,
// the pipe is closed on the writer, and "state" sees the text. The on
// worker scans about 2 s after its start; two "nst on" (1.5 s each) wait.

struct huge_scan_case {
  const char* name;
  const char* dispatch;
  strings knobs;
};
void PrintTo(const huge_scan_case& c, std::ostream* out) { *out << c.name; }

class HostileHugeScan : public ::testing::TestWithParam<huge_scan_case> {};

TEST_P(HostileHugeScan, CaptureIsBoundedAndLaterRequestsWork) {
  const huge_scan_case& c = GetParam();
  host_result run = hardening::run({c.dispatch, c.knobs, kOnAndOff, {}});
  expect_completed(run, kOnAndOff.size());
  std::vector<strings> replies = replies_by_request(run);
  EXPECT_THAT(std::vector<strings>(replies.begin(), replies.begin() + 3),
              ElementsAre(strings{kOnOk}, strings{kSingleCarrier}, strings{kSingleCarrier}));
  expect_settles(replies, 3, kOff, kNotScanned, kScanned);
  EXPECT_EQ(replies[kOff], strings{kOffOk});
  expect_settles(replies, kOff + 1, replies.size(), kNotScanned, kOpenFailed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, HostileHugeScan, ::testing::Values(
  huge_scan_case{"Broadcom", "bcm", {"chip=bcm", "output.wl=huge:64M@scanresults"}},
  huge_scan_case{"Atheros",  "ath", {"chip=ath", "output.iw=huge:64M@wlan0 scan"}}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A writer that never stops by itself, started by a host that ignores
// SIGPIPE: only the default SIGPIPE that mmi-host gives its commands ends it
// once the capture is full and closes the pipe. Our wl stand-in in the
// phone's bin/ (first on PATH) writes forever in a subshell and then notes
// how that subshell ended; 141 is the shell's status for death by SIGPIPE.
TEST(HostileEndlessWriter, IsEndedByTheClosedPipe) {
  mmi_test::scratch_dir dir;
  std::filesystem::path state = dir.path();
  std::string init =
      std::string(MMI_SIM_BIN_DIR) + "/phone-sim init " + state.string() + " chip=bcm >/dev/null";
  ASSERT_EQ(std::system(init.c_str()), 0);
  std::filesystem::path script = state / "bin" / "wl";
  {
    std::ofstream wl(script);
    wl << "#!/bin/sh\n"
          "if [ \"$1\" = scanresults ]; then\n"
          "  ( while :; do echo 'BSSID: 00:11:22:33:44:55 SSID: \"endless\"'; done )\n"
          "  echo $? > \"$MMI_SIM_STATE/writer.status\"\n"
          "  exit 0\n"
          "fi\n"
          "exec " MMI_SIM_BIN_DIR "/wl \"$@\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  hardening::sim_run r{"bcm", {}, {"on", "nst on", "nst on", "state"}};
  r.state_dir = state.string();
  r.sigpipe_ignored = true;
  host_result run = hardening::run(r);
  expect_completed(run, 4);
  EXPECT_THAT(mmi_test::replies_of(run.requests[3]), ElementsAre(kScanned));
  // The writer's shell notes the status as soon as the subshell is gone.
  std::string status;
  for (int i = 0; i < 50 && status.empty(); ++i) {
    std::ifstream file(state / "writer.status");
    std::getline(file, status);
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, "141") << "the endless writer was not ended by SIGPIPE";
}

// ---------------------------------------------------------------------------
// Relayed reports: each output piece the runner reads (a line, or 1023
// characters of a longer one) is one reply, followed by a reply "\n".

std::string digits(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// The pieces of one line of n digits and its line feed, each followed by
// the relay's own "\n" reply.
strings relayed_long_line(std::size_t n) {
  strings out;
  std::size_t at = 0;
  for (; n + 1 - at > 1023; at += 1023) {
    out.push_back(digits(at, 1023));
    out.push_back("\n");
  }
  out.push_back(digits(at, n - at) + "\n");
  out.push_back("\n");
  return out;
}

struct relay_case {
  const char* name;
  const char* dispatch;
  strings knobs;
  strings requests;  // the last one relays
  strings replies;   // of the last one
};
void PrintTo(const relay_case& c, std::ostream* out) { *out << c.name; }

strings with(strings lines, const char* last) {
  lines.push_back(last);
  return lines;
}

// The percent override's lines, each relayed with its "\n".
// clang-format off
const strings kPercentRelayed = {
    "rx packets: 100% of %s expected %n\n",      "\n",
    "%d%% done %x %p %s%s%s%s %n%n%n\n",         "\n",
    "%1$s %*d %-10s %.99999f %ls %lln %c%c\n",   "\n",
    "100%\n",                                    "\n",
};
// clang-format on

constexpr char kRxReportOk[] = "wifi rx 13 report success!\n";
const strings kTestModeThenReport = {"testmode on", "rx 13 report"};

// clang-format off
const relay_case kRelayCases[] = {
  {"Line1022",         "entry", {"output.iwpriv=long:1022@wlan0 get_rxpktcnt"}, kTestModeThenReport, with(relayed_long_line(1022), kRxReportOk)},
  {"Line1023",         "entry", {"output.iwpriv=long:1023@wlan0 get_rxpktcnt"}, kTestModeThenReport, with(relayed_long_line(1023), kRxReportOk)},
  {"Line1024",         "entry", {"output.iwpriv=long:1024@wlan0 get_rxpktcnt"}, kTestModeThenReport, with(relayed_long_line(1024), kRxReportOk)},
  // A line is relayed as text up to its first NUL byte; the next line is whole.
  {"NulBytes",         "entry", {"output.iwpriv=nul@wlan0 get_rxpktcnt"},       kTestModeThenReport, {"before", "\n", "second", "\n", kRxReportOk}},
  {"PercentWcn",       "entry", {"output.iwpriv=percent@wlan0 get_rxpktcnt"},   kTestModeThenReport, with(kPercentRelayed, kRxReportOk)},
  {"PercentBroadcom",  "bcm",   {"chip=bcm", "output.wl=percent@counters"},     {"rx 13 report"},    kPercentRelayed},
  {"PercentAtheros",   "ath",   {"chip=ath", "output.athtestcmd=percent@-i wlan0 --rx report"}, {"rx 7 report"}, kPercentRelayed},
};
// clang-format on

class HostileRelay : public ::testing::TestWithParam<relay_case> {};

TEST_P(HostileRelay, EachPieceArrivesUnchanged) {
  const relay_case& c = GetParam();
  host_result run = hardening::run({c.dispatch, c.knobs, c.requests, {}});
  expect_completed(run, c.requests.size());
  EXPECT_THAT(mmi_test::replies_of(run.requests.back()), ElementsAreArray(c.replies));
  EXPECT_EQ(run.requests.back().verdict, 0);
}

INSTANTIATE_TEST_SUITE_P(, HostileRelay, ::testing::ValuesIn(kRelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A tool that never ends inside a worker.

// WCN: the load worker hangs at "ifconfig wlan0 up", so its flag is never
// written; the switch gives up after about 4 s and says so. Test mode then
// loads (its insmod finds the driver loaded, which changes nothing) and an
// RF test runs, while the first worker still hangs.
TEST(HostileHangingTool, WcnWaitGivesUpAndLaterRequestsWork) {
  host_result run = hardening::run(
      {"entry", {"delay.ifconfig=1h@wlan0 up"}, {"on", "testmode on", "tx 11b 1"}, {}});
  expect_completed(run, 3);
  EXPECT_THAT(replies_by_request(run),
              ElementsAre(strings{"WIFI on failed!\n"}, strings{"wifi testmode on success!\n"},
                          strings{"wifi tx test 11b 1 success!\n"}));
  const mmi_test::request_record& on = run.requests[0];
  ASSERT_EQ(on.replies.size(), 1u);
  double waited = on.replies[0].ms - on.begin_ms;
  EXPECT_GE(waited, 3900);
  EXPECT_LT(waited, 4000 + 1500);
}

// Broadcom: the on worker's scan capture never gets its output. "state"
// is not held up by it (the buffer is locked per appended line, not while
// the pipe is read) and the off worker still empties and switches off.
TEST(HostileHangingTool, BroadcomScanDoesNotHoldUpState) {
  host_result run = hardening::run({"bcm", {"chip=bcm", "delay.wl=1h@scanresults"}, kOnAndOff, {}});
  expect_completed(run, kOnAndOff.size());
  std::vector<strings> replies = replies_by_request(run);
  // The scan never comes: "state" keeps saying nothing was scanned.
  EXPECT_THAT(std::vector<strings>(replies.begin(), replies.begin() + 4),
              ElementsAre(strings{kOnOk}, strings{kSingleCarrier}, strings{kSingleCarrier},
                          strings{kNotScanned}));
  for (std::size_t i = 4; i < kOff; ++i) EXPECT_EQ(replies[i], strings{kNotScanned}) << i;
  EXPECT_EQ(replies[kOff], strings{kOffOk});
  expect_settles(replies, kOff + 1, replies.size(), kNotScanned, kOpenFailed);
  const mmi_test::request_record& state = run.requests[3];
  EXPECT_LT(state.end_ms - state.begin_ms, 500 + 1000);
}

}  // namespace
