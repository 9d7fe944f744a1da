// Tools that misbehave: megabytes of output into a capture, lines longer
// than the runner's line buffer, NUL bytes and printf conversions in a
// relayed report, a writer that never stops, and a tool that never ends
// inside a worker. Each must leave the request's replies as the module's
// own texts say and every later request working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// "on", two "nst on" (1.5 s each) while the on worker's scan capture starts
// 2 s after "on" began (the tools' two 1 s settle pauses), "state", which
// then sees the scan, "off", and "state", which sees the off worker's
// unload: its commands take no time on the simulated clock, and it ends
// within the request that started it.
const strings kOnAndOff = {"on", "nst on", "nst on", "state", "off", "state"};
constexpr double kScanAfterOnMs = 2000;

void expect_completed(const host_result& run, std::size_t requests) {
  EXPECT_EQ(run.exit_status, 0) << run.err.substr(0, 4000);
  ASSERT_EQ(run.requests.size(), requests);
  for (const mmi_test::request_record& request : run.requests) EXPECT_TRUE(request.completed);
}

// The worker's scan capture (its one popen): the test fails without it.
mmi_test::trace_entry worker_scan(const host_result& run) {
  for (const mmi_test::trace_entry& entry : run.trace)
    if (entry.call == "popen" && entry.thread == "worker") return entry;
  ADD_FAILURE() << "no scan capture on a worker";
  return {};
}

// ---------------------------------------------------------------------------
// Megabytes of scan output into g_result: the capture stops at its limit,
// the pipe is closed on the writer, and "state" sees the text.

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
  EXPECT_THAT(replies_by_request(run),
              ElementsAre(strings{kOnOk}, strings{kSingleCarrier}, strings{kSingleCarrier},
                          strings{kScanned}, strings{kOffOk}, strings{kOpenFailed}));
  mmi_test::trace_entry scan = worker_scan(run);
  EXPECT_EQ(scan.ms - run.requests[0].begin_ms, kScanAfterOnMs);
  EXPECT_TRUE(scan.ended) << "the capture was not closed at its limit";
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
  r.start_with_sigpipe_ignored = true;
  host_result run = hardening::run(r);
  expect_completed(run, 4);
  EXPECT_THAT(mmi_test::replies_of(run.requests[3]), ElementsAre(kScanned));
  // The writer's shell notes the status once the subshell is gone, before
  // the capture's pclose() returns; on the simulated clock no request runs
  // while the capture's command does, so that was before "state".
  EXPECT_TRUE(worker_scan(run).ended);
  std::string status;
  std::ifstream file(state / "writer.status");
  std::getline(file, status);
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
// written; the switch gives up after its 80 polls of 50 ms, exactly 4 s
// after the request began, and says so. Test mode then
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
  ASSERT_EQ(on.replies.size(), 1U);
  EXPECT_EQ(on.replies[0].ms - on.begin_ms, 4000);
  std::vector<mmi_test::trace_entry> hung;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.text == "ifconfig wlan0 up") hung.push_back(entry);
  ASSERT_EQ(hung.size(), 1U);
  EXPECT_FALSE(hung[0].ended) << "the tool was to hang for the whole run";
}

// Broadcom: the on worker's scan capture never gets its output. "state"
// is not held up by it (the buffer is locked per appended line, not while
// the pipe is read): it takes its 500 ms pause at the end and nothing more.
// The off worker still empties the result and switches off.
TEST(HostileHangingTool, BroadcomScanDoesNotHoldUpState) {
  host_result run = hardening::run({"bcm", {"chip=bcm", "delay.wl=1h@scanresults"}, kOnAndOff, {}});
  expect_completed(run, kOnAndOff.size());
  // The scan never comes: "state" says nothing was scanned.
  EXPECT_THAT(replies_by_request(run),
              ElementsAre(strings{kOnOk}, strings{kSingleCarrier}, strings{kSingleCarrier},
                          strings{kNotScanned}, strings{kOffOk}, strings{kOpenFailed}));
  const mmi_test::request_record& state = run.requests[3];
  EXPECT_EQ(state.end_ms - state.begin_ms, 500);
  mmi_test::trace_entry scan = worker_scan(run);
  EXPECT_EQ(scan.ms - run.requests[0].begin_ms, kScanAfterOnMs);
  EXPECT_FALSE(scan.ended) << "the scan was to hang for the whole run";
}

}  // namespace
