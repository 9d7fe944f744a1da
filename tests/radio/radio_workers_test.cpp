// The twelve driver workers as the simulated phone sees them: their command
// lines, order and pauses (from the trace), the flags and scan results they
// leave (from what later requests answer), and what happens when a driver
// load is slow or fails.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/radio/radio_run.h"

namespace {

using mmi_test::host_result;
using mmi_test::request_record;
using mmi_test::trace_entry;
using radio_test::kEarlyMs;
using radio_test::kLateMs;
using radio_test::run_all;
using radio_test::run_on;
using strings = std::vector<std::string>;

// The WCN switches poll their flag every 50 ms, so a reply can trail the
// worker's last step by one poll more.
constexpr double kPollMs = 50;

// The Broadcom and Atheros dispatchers do not wait for their workers; these
// requests run nothing and keep the process alive 3 s for the worker's
// one-second pauses.
const strings kThreeSeconds = {"state", "state", "state", "state", "state", "state"};

strings concat(strings head, const strings& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// ---------------------------------------------------------------------------
// Command lines, order and pauses.

struct step {
  const char* call;  // "system", or "popen" for a captured scan
  const char* text;
  int pause_ms;      // before the next step; after the last one, before the
                     // switch's reply (-1: no reply waits for it)
};

struct worker_case {
  const char* name;
  strings knobs;
  strings args;
  std::size_t request;  // the request that starts the worker
  std::vector<step> steps;
};

// clang-format off
const std::vector<worker_case> kWorkers = {
  {"PrimaNormalMode", {}, {"--dispatch", "prima", "on"}, 0, {
    {"system", "insmod system/lib/modules/prima/cfg80211.ko",  0},
    {"system", "insmod system/lib/modules/prima/prima_wlan.ko", 200},
    {"system", "ifconfig wlan0 up",                             100}}},
  {"ProntoNormalMode", {}, {"on"}, 0, {
    {"system", "insmod system/lib/modules/wlan.ko", 200},
    {"system", "ifconfig wlan0 up",                 100}}},
  {"PrimaTestMode", {}, {"--dispatch", "prima", "testmode on"}, 0, {
    {"system", "insmod system/lib/modules/prima/cfg80211.ko",             0},
    {"system", "insmod system/lib/modules/prima/prima_wlan.ko con_mode=5", 200}}},
  // Two blanks before con_mode=5, byte for byte.
  {"ProntoTestMode", {}, {"testmode on"}, 0, {
    {"system", "insmod system/lib/modules/wlan.ko  con_mode=5", 200}}},
  {"PrimaOff", {}, {"--dispatch", "prima", "on", "off"}, 1, {
    {"system", "rmmod wlan",     0},
    {"system", "rmmod cfg80211", 0}}},
  {"ProntoOff", {}, {"on", "off"}, 1, {
    {"system", "rmmod wlan", 0}}},
  {"BroadcomNormalMode", {"chip=bcm"}, concat({"--dispatch", "bcm", "on"}, kThreeSeconds), 0, {
    {"system", "ifconfig wlan0 up", 1000},
    {"system", "wl scan",           1000},
    {"popen",  "wl scanresults",    -1}}},
  {"BroadcomTestMode", {"chip=bcm"}, concat({"--dispatch", "bcm", "testmode on"}, kThreeSeconds), 0, {
    {"system", "ifconfig wlan0 down", 1000},
    {"system", "echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/module/bcmdhd/parameters/firmware_path", 1000},
    {"system", "ifconfig wlan0 up",   -1}}},
  {"BroadcomOff", {"chip=bcm"}, {"--dispatch", "bcm", "off"}, 0, {
    {"system", "ifconfig wlan0 down", -1}}},
  {"AtherosNormalMode", {}, concat({"--dispatch", "ath", "on"}, kThreeSeconds), 0, {
    {"system", "insmod system/lib/modules/ath6kl/cfg80211.ko",    0},
    {"system", "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko", 1000},
    {"system", "ifconfig wlan0 up",                               1000},
    {"popen",  "iw wlan0 scan",                                   -1}}},
  {"AtherosTestMode", {}, {"--dispatch", "ath", "testmode on"}, 0, {
    {"system", "insmod system/lib/modules/ath6kl/cfg80211.ko",               0},
    {"system", "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1", -1}}},
  // The driver registers as ath6kl_sdio; "wlan" stays for builds naming it so.
  {"AtherosOff", {}, {"--dispatch", "ath", "off"}, 0, {
    {"system", "rmmod wlan",        0},
    {"system", "rmmod ath6kl_sdio", 0},
    {"system", "rmmod cfg80211",    -1}}},
};
// clang-format on

void PrintTo(const worker_case& c, std::ostream* os) { *os << c.name; }
class RadioWorkerSteps : public ::testing::TestWithParam<worker_case> {};

TEST_P(RadioWorkerSteps, RunsItsCommandsInOrderWithItsPauses) {
  const worker_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  host_result run = run_all(phone, c.args);
  ASSERT_GT(run.requests.size(), c.request) << run.err;
  const request_record& request = run.requests[c.request];

  EXPECT_EQ(radio_test::calls_during(run, request, "pthread_create").size(), 1u) << run.err;
  std::vector<trace_entry> ran = radio_test::worker_commands_from(run, request);
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const trace_entry& entry : ran) got.emplace_back(entry.call, entry.text);
  for (const step& each : c.steps) want.emplace_back(each.call, each.text);
  ASSERT_EQ(got, want) << run.err;

  // Pauses from the end of the command before: a tool slowed by a loaded
  // machine never counts as pause.
  for (std::size_t i = 0; i + 1 < ran.size(); ++i) {
    ASSERT_TRUE(ran[i].ended) << ran[i].text;
    double gap = ran[i + 1].ms - ran[i].end_ms;
    EXPECT_GE(gap, c.steps[i].pause_ms - kEarlyMs) << "after " << ran[i].text;
    EXPECT_LT(gap, c.steps[i].pause_ms + kLateMs) << "after " << ran[i].text;
  }
  int settle_ms = c.steps.back().pause_ms;
  if (settle_ms >= 0) {
    ASSERT_EQ(request.replies.size(), 1u);
    ASSERT_TRUE(ran.back().ended) << ran.back().text;
    double gap = request.replies[0].ms - ran.back().end_ms;
    EXPECT_GE(gap, settle_ms - kEarlyMs) << "the switch replied before the worker ended";
    EXPECT_LT(gap, settle_ms + kPollMs + kLateMs);
  }
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerSteps, ::testing::ValuesIn(kWorkers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The flags and the scan result each worker leaves, seen by later requests.

const strings kSixAccessPoints = {"wifi scan ap count: 6\n\n", "WIFI test success!\n"};
const strings kNotNormalMode = {"wifi is not in normal mode, please turn on it first!\n", "WIFI open failed!\n"};
const strings kTransmitted = {"wifi tx test 11b 1 success!\n"};
const strings kNotTestMode = {"wifi is not in testmode, please turn on it first!\n"};

struct probe {
  std::size_t request;
  strings replies;
};

struct flags_case {
  const char* name;
  strings knobs;
  strings args;
  std::vector<probe> probes;
};

// clang-format off
const std::vector<flags_case> kFlags = {
  {"ProntoNormalLoadSetsNormalMode",   {}, {"on", "state"},                                         {{1, kSixAccessPoints}}},
  {"PrimaNormalLoadSetsNormalMode",    {}, {"--dispatch", "prima", "on", "state"},                  {{1, kSixAccessPoints}}},
  {"ProntoTestLoadSetsTestMode",       {}, {"testmode on", "tx 11b 1"},                             {{1, kTransmitted}}},
  {"PrimaTestLoadSetsTestMode",        {}, {"--dispatch", "prima", "testmode on", "tx 11b 1"},      {{1, kTransmitted}}},
  // Prima loads never tear the other mode down: both flags end set.
  {"PrimaLoadsLeaveBothModesSet",      {}, {"--dispatch", "prima", "on", "testmode on", "state", "tx 11b 1"},
                                           {{2, kSixAccessPoints}, {3, kTransmitted}}},
  {"ProntoUnloadClearsNormalMode",     {}, {"on", "off", "state"},                                  {{2, kNotNormalMode}}},
  {"ProntoUnloadClearsTestMode",       {}, {"testmode on", "off", "tx 11b 1"},                      {{2, kNotTestMode}}},
  {"ProntoTestModeOffUnloadsNormalMode", {}, {"on", "testmode off", "state"},                       {{2, kNotNormalMode}}},
  // The flags record that the unload ran, whatever rmmod said.
  {"ProntoUnloadClearsNormalModeWhenRmmodFails", {"fail.rmmod=1"}, {"on", "off", "state"},
                                           {{1, {"WIFI off success!\n"}}, {2, kNotNormalMode}}},
  {"PrimaUnloadClearsBothModes",       {}, {"--dispatch", "prima", "on", "testmode on", "off", "state", "tx 11b 1"},
                                           {{3, kNotNormalMode}, {4, kNotTestMode}}},
};
// clang-format on

void PrintTo(const flags_case& c, std::ostream* os) { *os << c.name; }
class RadioWorkerFlags : public ::testing::TestWithParam<flags_case> {};

TEST_P(RadioWorkerFlags, LaterRequestsSeeWhatTheWorkerLeft) {
  const flags_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  host_result run = run_all(phone, c.args);
  for (const probe& each : c.probes) {
    ASSERT_GT(run.requests.size(), each.request) << run.err;
    EXPECT_EQ(radio_test::replies_of(run.requests[each.request]), each.replies)
        << "request " << each.request << "\n" << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerFlags, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.name); });

// "state" of the Broadcom and Atheros families: a scan result, else the
// normal flag, else off. Their dispatchers wait for no worker, so "state"
// is asked until each worker's effect shows, within a bound far above what
// the workers need (2 s and their tools after on, three tools after off):
// first "test failed" (on, nothing scanned yet), then "test success" to
// the end; after off, "test failed" (the result emptied, the flag still
// set), then "open failed" to the end.
const strings kSixSeconds = concat(kThreeSeconds, kThreeSeconds);

struct settling_case {
  const char* name;
  strings knobs;
  const char* dispatch;
};

void PrintTo(const settling_case& c, std::ostream* os) { *os << c.name; }
class RadioWorkerSettles : public ::testing::TestWithParam<settling_case> {};

// The replies of requests [from, to) are `before` and then `after` to the
// end, `after` at least once.
void expect_settles(const host_result& run, std::size_t from, std::size_t to, const char* before,
                    const char* after) {
  bool settled = false;
  for (std::size_t i = from; i < to; ++i) {
    strings got = radio_test::replies_of(run.requests[i]);
    if (got == strings{after}) settled = true;
    EXPECT_EQ(got, strings{settled ? after : before}) << "request " << i << "\n" << run.err;
  }
  EXPECT_TRUE(settled) << "no \"" << after << "\" by request " << to - 1 << "\n" << run.err;
}

TEST_P(RadioWorkerSettles, ScanFillsResultAndOffEmptiesIt) {
  const settling_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  strings args = concat(concat(concat({"--dispatch", c.dispatch, "on"}, kSixSeconds), {"off"}), kThreeSeconds);
  host_result run = run_all(phone, args);
  const std::size_t off = 1 + kSixSeconds.size();
  ASSERT_EQ(run.requests.size(), off + 1 + kThreeSeconds.size()) << run.err;
  expect_settles(run, 1, off, "WIFI test failed!\n", "WIFI test success!\n");
  EXPECT_EQ(radio_test::replies_of(run.requests[off]), strings{"WIFI off success!\n"});
  expect_settles(run, off + 1, run.requests.size(), "WIFI test failed!\n", "WIFI open failed!\n");
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerSettles,
                         ::testing::Values(settling_case{"Broadcom", {"chip=bcm"}, "bcm"},
                                           settling_case{"Atheros", {}, "ath"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A driver load slower than the switch's wait: the switch gives up after
// about 4 s, the worker runs on, and its flag is there for later requests.

struct slow_load_case {
  const char* name;
  std::string delay;     // knob on insmod
  strings args;          // the load, two requests that do nothing, the probe
  strings failure;
  strings probe_replies;
  const char* late;      // a worker command that runs after the failure reply, or null
};

// clang-format off
const std::vector<slow_load_case> kSlowLoads = {
  {"ProntoNormalMode", "delay.insmod=4500", {"on", "testmode", "testmode", "state"},
   {"WIFI on failed!\n"}, kSixAccessPoints, "ifconfig wlan0 up"},
  {"ProntoTestMode", "delay.insmod=4500", {"testmode on", "testmode", "testmode", "tx 11b 1"},
   {"wifi testmode on failed!\n"}, kTransmitted, nullptr},
  {"PrimaNormalMode", "delay.insmod=4500@system/lib/modules/prima/prima_wlan.ko",
   {"--dispatch", "prima", "on", "testmode", "testmode", "state"},
   {"WIFI on failed!\n"}, kSixAccessPoints, "ifconfig wlan0 up"},
};
// clang-format on

void PrintTo(const slow_load_case& c, std::ostream* os) { *os << c.name; }
class RadioSlowDriverLoad : public ::testing::TestWithParam<slow_load_case> {};

TEST_P(RadioSlowDriverLoad, FailsAfterTheWaitAndLeavesTheFlagForLater) {
  const slow_load_case& c = GetParam();
  simtest::test_phone phone({c.delay});
  host_result run = run_all(phone, c.args);
  ASSERT_EQ(run.requests.size(), 4u) << run.err;
  const request_record& load = run.requests[0];
  ASSERT_EQ(radio_test::replies_of(load), c.failure) << run.err;
  EXPECT_EQ(load.verdict, 0);
  double waited = load.replies[0].ms - load.begin_ms;
  EXPECT_GE(waited, 4000 - kEarlyMs);
  EXPECT_LT(waited, 4000 + 1000);
  // Given up on, not started again.
  EXPECT_EQ(radio_test::calls_during(run, load, "pthread_create").size(), 1u);
  if (c.late != nullptr) {
    bool seen = false;
    for (const trace_entry& entry : radio_test::worker_commands_from(run, load)) {
      if (entry.text == c.late) {
        seen = true;
        EXPECT_GT(entry.ms, load.replies[0].ms) << entry.text;
      }
    }
    EXPECT_TRUE(seen) << c.late << " never ran\n" << run.err;
  }
  EXPECT_EQ(radio_test::replies_of(run.requests[1]), strings{});
  EXPECT_EQ(radio_test::replies_of(run.requests[3]), c.probe_replies) << run.err;
}

INSTANTIATE_TEST_SUITE_P(, RadioSlowDriverLoad, ::testing::ValuesIn(kSlowLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A load whose insmod fails still sets its flag: the flag says the sequence
// ran, not that the driver took.

struct failing_insmod_case {
  const char* name;
  strings knobs;
  const char* setup;    // shell line on the phone before mmi-host starts, or null
  strings args;         // the load, then a request that passes only with the flag set
  strings loaded;
  strings probe_replies;
  const char* failing;  // the insmod that must have failed, as calls.log records it
};

// The session lays missing driver files out again, so a file that is not a
// module stands for a broken one.
// clang-format off
const std::vector<failing_insmod_case> kFailingInsmods = {
  {"ProntoNormalModeInsmodFails", {"fail.insmod=1"}, nullptr, {"on", "state"},
   {"WIFI on success!\n"}, {"wifi scan ap count: 0\n\n", "WIFI test failed!\n"},
   "insmod system/lib/modules/wlan.ko"},
  {"ProntoNormalModeAlreadyLoaded", {}, "insmod system/lib/modules/wlan.ko", {"on", "state"},
   {"WIFI on success!\n"}, kSixAccessPoints,
   "insmod system/lib/modules/wlan.ko"},
  {"ProntoTestModeNotAModule", {}, "echo broken > system/lib/modules/wlan.ko", {"testmode on", "tx 11b 1"},
   {"wifi testmode on success!\n"}, kTransmitted,
   "insmod system/lib/modules/wlan.ko con_mode=5"},
  {"PrimaNormalModeAlreadyLoaded", {},
   "insmod system/lib/modules/prima/cfg80211.ko && insmod system/lib/modules/prima/prima_wlan.ko",
   {"--dispatch", "prima", "on", "state"},
   {"WIFI on success!\n"}, kSixAccessPoints,
   "insmod system/lib/modules/prima/prima_wlan.ko"},
  {"PrimaTestModeInsmodFails", {"fail.insmod=1@system/lib/modules/prima/prima_wlan.ko"}, nullptr,
   {"--dispatch", "prima", "testmode on", "tx 11b 1"},
   {"wifi testmode on success!\n"}, kTransmitted,
   "insmod system/lib/modules/prima/prima_wlan.ko con_mode=5"},
};
// clang-format on

void PrintTo(const failing_insmod_case& c, std::ostream* os) { *os << c.name; }
class RadioFailingInsmod : public ::testing::TestWithParam<failing_insmod_case> {};

TEST_P(RadioFailingInsmod, StillEndsWithTheFlagSet) {
  const failing_insmod_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  if (c.setup != nullptr) phone.ok(c.setup);
  std::size_t calls_before = phone.calls().size();
  host_result run = run_on(phone, c.args);
  ASSERT_EQ(run.requests.size(), 2u) << run.err;
  EXPECT_EQ(radio_test::replies_of(run.requests[0]), c.loaded) << run.err;
  EXPECT_EQ(radio_test::replies_of(run.requests[1]), c.probe_replies) << run.err;

  bool failed = false;
  for (const radio_test::tool_call& call : radio_test::tool_calls(phone, "insmod", calls_before)) {
    if (call.line == c.failing) failed = failed || call.status != 0;
  }
  EXPECT_TRUE(failed) << c.failing << " did not fail\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(, RadioFailingInsmod, ::testing::ValuesIn(kFailingInsmods),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The Atheros unload takes the ath6kl driver out (it registers as
// ath6kl_sdio), so the next test-mode load really loads it in test mode.

struct ath_unload_case {
  const char* name;
  strings then;  // requests after the unload
  std::map<std::string, std::string> modules;
};

// clang-format off
const std::vector<ath_unload_case> kAthUnloads = {
  {"LeavesNoModuleLoaded", {}, {}},
  {"LetsTheNextTestModeLoadTakeEffect", {"testmode on"}, {
    {"ath6kl_sdio", "system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1"},
    {"cfg80211",    "system/lib/modules/ath6kl/cfg80211.ko"}}},
};
// clang-format on

void PrintTo(const ath_unload_case& c, std::ostream* os) { *os << c.name; }
class RadioAtherosUnload : public ::testing::TestWithParam<ath_unload_case> {};

TEST_P(RadioAtherosUnload, RemovesTheAth6klDriver) {
  const ath_unload_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_all(phone, concat(concat({"--dispatch", "ath", "on"}, kThreeSeconds), concat({"off"}, c.then)));
  EXPECT_EQ(radio_test::replies_of(run.requests[7]), strings{"WIFI off success!\n"});

  // "wlan" is not there; ath6kl_sdio goes before the cfg80211 it holds.
  std::vector<std::pair<int, std::string>> removals;
  for (const radio_test::tool_call& call : radio_test::tool_calls(phone, "rmmod"))
    removals.emplace_back(call.status, call.line);
  std::vector<std::pair<int, std::string>> expected = {
      {1, "rmmod wlan"}, {0, "rmmod ath6kl_sdio"}, {0, "rmmod cfg80211"}};
  EXPECT_EQ(removals, expected);
  EXPECT_EQ(radio_test::loaded_modules(phone), c.modules) << phone.show();
}

INSTANTIATE_TEST_SUITE_P(, RadioAtherosUnload, ::testing::ValuesIn(kAthUnloads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
