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
using radio_test::run_all;
using radio_test::run_on;
using strings = std::vector<std::string>;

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
  int pause_ms;  // after it: before the next step, or after the last
                 // one, before the worker's thread ends
};

struct worker_case {
  const char* name;
  strings knobs;
  strings args;
  std::size_t request;  // the request that starts the worker
  std::vector<step> steps;
  int reply_ms;  // the request's one reply, from the worker's start
};

// A WCN switch checks its flag once as it starts the worker, before the
// worker runs, then every 50 ms; the load pauses are whole polls, so the
// poll that sees the flag comes at the very instant the worker sets it, and
// an unload, which pauses nowhere, is seen one poll after the start. The
// Broadcom and Atheros dispatchers reply as they start the worker.
// clang-format off
const std::vector<worker_case> kWorkers = {
  {"PrimaNormalMode", {}, {"--dispatch", "prima", "on"}, 0, {
    {"system", "insmod system/lib/modules/prima/cfg80211.ko",  0},
    {"system", "insmod system/lib/modules/prima/prima_wlan.ko", 200},
    {"system", "ifconfig wlan0 up",                             100}}, 300},
  {"ProntoNormalMode", {}, {"on"}, 0, {
    {"system", "insmod system/lib/modules/wlan.ko", 200},
    {"system", "ifconfig wlan0 up",                 100}}, 300},
  {"PrimaTestMode", {}, {"--dispatch", "prima", "testmode on"}, 0, {
    {"system", "insmod system/lib/modules/prima/cfg80211.ko",             0},
    {"system", "insmod system/lib/modules/prima/prima_wlan.ko con_mode=5", 200}}, 200},
  // Two blanks before con_mode=5, byte for byte.
  {"ProntoTestMode", {}, {"testmode on"}, 0, {
    {"system", "insmod system/lib/modules/wlan.ko  con_mode=5", 200}}, 200},
  {"PrimaOff", {}, {"--dispatch", "prima", "on", "off"}, 1, {
    {"system", "rmmod wlan",     0},
    {"system", "rmmod cfg80211", 0}}, 50},
  {"ProntoOff", {}, {"on", "off"}, 1, {
    {"system", "rmmod wlan", 0}}, 50},
  {"BroadcomNormalMode", {"chip=bcm"}, concat({"--dispatch", "bcm", "on"}, kThreeSeconds), 0, {
    {"system", "ifconfig wlan0 up", 1000},
    {"system", "wl scan",           1000},
    {"popen",  "wl scanresults",    0}}, 0},
  {"BroadcomTestMode", {"chip=bcm"}, concat({"--dispatch", "bcm", "testmode on"}, kThreeSeconds), 0, {
    {"system", "ifconfig wlan0 down", 1000},
    {"system", "echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/module/bcmdhd/parameters/firmware_path", 1000},
    {"system", "ifconfig wlan0 up",   1000}}, 0},
  {"BroadcomOff", {"chip=bcm"}, {"--dispatch", "bcm", "off"}, 0, {
    {"system", "ifconfig wlan0 down", 0}}, 0},
  {"AtherosNormalMode", {}, concat({"--dispatch", "ath", "on"}, kThreeSeconds), 0, {
    {"system", "insmod system/lib/modules/ath6kl/cfg80211.ko",    0},
    {"system", "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko", 1000},
    {"system", "ifconfig wlan0 up",                               1000},
    {"popen",  "iw wlan0 scan",                                   0}}, 0},
  {"AtherosTestMode", {}, concat({"--dispatch", "ath", "testmode on"}, kThreeSeconds), 0, {
    {"system", "insmod system/lib/modules/ath6kl/cfg80211.ko",               0},
    {"system", "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1", 1000}}, 0},
  // The driver registers as ath6kl_sdio; "wlan" stays for builds naming it so.
  {"AtherosOff", {}, {"--dispatch", "ath", "off"}, 0, {
    {"system", "rmmod wlan",        0},
    {"system", "rmmod ath6kl_sdio", 0},
    {"system", "rmmod cfg80211",    0}}, 0},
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

  std::vector<trace_entry> starts = radio_test::calls_during(run, request, "pthread_create");
  ASSERT_EQ(starts.size(), 1U) << run.err;
  const trace_entry& start = starts[0];
  EXPECT_EQ(start.ms, request.begin_ms);
  std::vector<trace_entry> ran = radio_test::worker_commands_from(run, request);
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<std::pair<std::string, std::string>> want;
  got.reserve(ran.size());
  want.reserve(c.steps.size());
  for (const trace_entry& entry : ran) got.emplace_back(entry.call, entry.text);
  for (const step& each : c.steps) want.emplace_back(each.call, each.text);
  ASSERT_EQ(got, want) << run.err;

  // The worker begins with its first command and ends after its last pause;
  // each pause runs from the end of the command before.
  EXPECT_EQ(ran[0].ms, start.ms);
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].thread_number, start.id) << ran[i].text;
    ASSERT_TRUE(ran[i].ended) << ran[i].text;
    double next = i + 1 < ran.size() ? ran[i + 1].ms : start.end_ms;
    EXPECT_EQ(next - ran[i].end_ms, c.steps[i].pause_ms) << "after " << ran[i].text;
  }
  EXPECT_TRUE(start.ended) << "the worker did not end within the run\n" << run.err;

  ASSERT_EQ(request.replies.size(), 1U) << run.err;
  EXPECT_EQ(request.replies[0].ms - start.ms, c.reply_ms);
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerSteps, ::testing::ValuesIn(kWorkers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The flags and the scan result each worker leaves, seen by later requests.

const strings kSixAccessPoints = {"wifi scan ap count: 6\n\n", "WIFI test success!\n"};
const strings kNotNormalMode = {"wifi is not in normal mode, please turn on it first!\n",
                                "WIFI open failed!\n"};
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
        << "request " << each.request << "\n"
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerFlags, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.name); });

// "state" of the Broadcom and Atheros families: a scan result, else the
// normal flag, else off. Their dispatchers wait for no worker: "state"
// tells how far the worker has got. Each request takes 500 ms (the pause at
// its end), so the states come 0.5, 1, 1.5, 2 and 2.5 s after on; the
// worker captures its scan 2 s after on (two one-second pauses), the
// instant the fourth state begins, and as it went to sleep before that
// request's thread did, it runs first and the fourth state finds the
// result. The off worker empties the result and clears the flag as it
// starts, in no time, so the state after off finds the radio off.
const strings kFailed = {"WIFI test failed!\n"};
const strings kScanned = {"WIFI test success!\n"};

struct settling_case {
  const char* name;
  strings knobs;
  const char* dispatch;
};

void PrintTo(const settling_case& c, std::ostream* os) { *os << c.name; }
class RadioWorkerSettles : public ::testing::TestWithParam<settling_case> {};

TEST_P(RadioWorkerSettles, ScanFillsResultAndOffEmptiesIt) {
  const settling_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  host_result run = run_all(phone, {"--dispatch", c.dispatch, "on", "state", "state", "state",
                                    "state", "state", "off", "state"});
  ASSERT_EQ(run.requests.size(), 8U) << run.err;
  std::vector<strings> got;
  for (const request_record& request : run.requests) got.push_back(radio_test::replies_of(request));
  const std::vector<strings> want = {{"WIFI on success!\n"},
                                     kFailed,
                                     kFailed,
                                     kFailed,
                                     kScanned,
                                     kScanned,
                                     {"WIFI off success!\n"},
                                     {"WIFI open failed!\n"}};
  EXPECT_EQ(got, want) << run.err;

  // The capture and the fourth state at one instant, 2 s after on.
  std::vector<trace_entry> captures;
  for (const trace_entry& entry : radio_test::worker_commands_from(run, run.requests[0]))
    if (entry.call == "popen") captures.push_back(entry);
  ASSERT_EQ(captures.size(), 1U) << run.err;
  EXPECT_EQ(captures[0].ms - run.requests[0].begin_ms, 2000);
  EXPECT_EQ(run.requests[4].begin_ms, captures[0].ms);
}

INSTANTIATE_TEST_SUITE_P(, RadioWorkerSettles,
                         ::testing::Values(settling_case{"Broadcom", {"chip=bcm"}, "bcm"},
                                           settling_case{"Atheros", {}, "ath"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A slow driver load (a delay knob on insmod) against the switch's wait:
// 80 polls of 50 ms, checking at 0, 50, ... 3950 ms and giving up at 4000
// ms without a check after the last pause. A load whose flag comes by the
// last check is reported done at that check; a later one fails at 4000 ms,
// the worker runs on, and its flag is there for later requests.

struct slow_load_case {
  const char* name;
  std::string knob;  // the delay
  const char* slow;  // the delayed worker command
  int slow_ms;       // how long it takes
  strings args;      // the load, two requests that do nothing, the probe
  strings reply;
  int reply_ms;      // from the load's begin
  const char* then;  // a worker command after the slow one, or null
  int then_ms;       // when it starts, from the load's begin
  strings probe_replies;
};

const char kProntoLoad[] = "insmod system/lib/modules/wlan.ko";
const strings kOn = {"on", "testmode", "testmode", "state"};
const strings kTestOn = {"testmode on", "testmode", "testmode", "tx 11b 1"};
const strings kOnSuccess = {"WIFI on success!\n"};
const strings kOnFailed = {"WIFI on failed!\n"};

// Pronto normal mode sets its flag 300 ms after the load (200 ms to wlan0
// up, 100 ms after); test mode 200 ms after it.
// clang-format off
const std::vector<slow_load_case> kSlowLoads = {
  {"ProntoNormalMode3s",  "delay.insmod=3000", kProntoLoad, 3000, kOn, kOnSuccess, 3300,
   "ifconfig wlan0 up", 3200, kSixAccessPoints},
  {"ProntoNormalMode5s",  "delay.insmod=5000", kProntoLoad, 5000, kOn, kOnFailed,  4000,
   "ifconfig wlan0 up", 5200, kSixAccessPoints},
  // The flag at 3950 ms, the last check: seen.
  {"ProntoNormalModeFlagAtTheLastCheck", "delay.insmod=3650", kProntoLoad, 3650, kOn, kOnSuccess, 3950,
   "ifconfig wlan0 up", 3850, kSixAccessPoints},
  // The flag at 4000 ms, as the wait ends after its last pause: not seen.
  {"ProntoNormalModeFlagAsTheWaitEnds",  "delay.insmod=3700", kProntoLoad, 3700, kOn, kOnFailed, 4000,
   "ifconfig wlan0 up", 3900, kSixAccessPoints},
  {"ProntoTestMode3s", "delay.insmod=3000", "insmod system/lib/modules/wlan.ko  con_mode=5", 3000, kTestOn,
   {"wifi testmode on success!\n"}, 3200, nullptr, 0, kTransmitted},
  {"ProntoTestMode5s", "delay.insmod=5000", "insmod system/lib/modules/wlan.ko  con_mode=5", 5000, kTestOn,
   {"wifi testmode on failed!\n"}, 4000, nullptr, 0, kTransmitted},
  {"PrimaNormalMode5s", "delay.insmod=5000@system/lib/modules/prima/prima_wlan.ko",
   "insmod system/lib/modules/prima/prima_wlan.ko", 5000, concat({"--dispatch", "prima"}, kOn), kOnFailed, 4000,
   "ifconfig wlan0 up", 5200, kSixAccessPoints},
};
// clang-format on

void PrintTo(const slow_load_case& c, std::ostream* os) { *os << c.name; }
class RadioSlowDriverLoad : public ::testing::TestWithParam<slow_load_case> {};

TEST_P(RadioSlowDriverLoad, RepliesByTheFlagWithinTheWaitAndLeavesItForLater) {
  const slow_load_case& c = GetParam();
  simtest::test_phone phone({c.knob});
  host_result run = run_all(phone, c.args);
  ASSERT_EQ(run.requests.size(), 4U) << run.err;
  const request_record& load = run.requests[0];
  ASSERT_EQ(radio_test::replies_of(load), c.reply) << run.err;
  EXPECT_EQ(load.verdict, 0);
  EXPECT_EQ(load.replies[0].ms - load.begin_ms, c.reply_ms);
  // Given up on or not, started once.
  EXPECT_EQ(radio_test::calls_during(run, load, "pthread_create").size(), 1U);

  const std::vector<trace_entry> ran = radio_test::worker_commands_from(run, load);
  const trace_entry* slow = nullptr;
  const trace_entry* then = nullptr;
  for (const trace_entry& entry : ran) {
    if (entry.text == c.slow) slow = &entry;
    if (c.then != nullptr && entry.text == c.then) then = &entry;
  }
  ASSERT_NE(slow, nullptr) << c.slow << " never ran\n" << run.err;
  ASSERT_TRUE(slow->ended) << run.err;
  EXPECT_EQ(slow->end_ms - slow->ms, c.slow_ms);
  if (c.then != nullptr) {
    ASSERT_NE(then, nullptr) << c.then << " never ran\n" << run.err;
    EXPECT_EQ(then->ms - load.begin_ms, c.then_ms);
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
  const char* setup;  // shell line on the phone before mmi-host starts, or null
  strings args;       // the load, then a request that passes only with the flag set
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
  ASSERT_EQ(run.requests.size(), 2U) << run.err;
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
  host_result run = run_all(
      phone, concat(concat({"--dispatch", "ath", "on"}, kThreeSeconds), concat({"off"}, c.then)));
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

// ---------------------------------------------------------------------------
// On the machine's clock (--clock real) the module's pauses are real sleeps:
// these keep that path covered, one per kind of pause. A sleep never ends
// early (the trace's stamps are rounded to the microsecond); a loaded
// machine or a sanitizer makes it longer, so the upper bounds are far above
// it, and the run lasts seconds past the pause it waits for.

struct real_pause_case {
  const char* name;
  strings knobs;
  strings args;
  const char* after;   // a worker command, the pause from its end; null: from the request's begin
  const char* before;  // a worker command, the pause to its start; null: to the request's reply
  double pause_ms;
  double slack_ms;
  strings replies;  // the request's
};

// clang-format off
const std::vector<real_pause_case> kRealPauses = {
  // A worker's msleep: 200 ms from the load to wlan0 up.
  {"WorkerMillisecondPause", {}, {"on"},
   "insmod system/lib/modules/wlan.ko", "ifconfig wlan0 up", 200, 5000, {"WIFI on success!\n"}},
  // A worker's sleep(1): from the driver load to wlan0 up.
  {"WorkerOneSecondSleep", {}, concat({"--dispatch", "ath", "on"}, kThreeSeconds),
   "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko", "ifconfig wlan0 up", 1000, 4000, {"WIFI on success!\n"}},
  // The switch's 80 polls of 50 ms, run out by a load far longer than them
  // (its tool is killed with the run).
  {"SwitchPolling", {"delay.insmod=30s"}, {"on"}, nullptr, nullptr, 4000, 8000, {"WIFI on failed!\n"}},
};
// clang-format on

void PrintTo(const real_pause_case& c, std::ostream* os) { *os << c.name; }
class RadioRealClock : public ::testing::TestWithParam<real_pause_case> {};

TEST_P(RadioRealClock, PausesAtLeastAsLongAndNotFarLonger) {
  const real_pause_case& c = GetParam();
  simtest::test_phone phone(c.knobs);
  host_result run = run_all(phone, concat({"--clock", "real"}, c.args));
  ASSERT_FALSE(run.requests.empty()) << run.err;
  const request_record& request = run.requests[0];
  EXPECT_EQ(radio_test::replies_of(request), c.replies) << run.err;
  ASSERT_FALSE(request.replies.empty()) << run.err;
  double from = request.begin_ms;
  double to = request.replies[0].ms;
  bool after_seen = c.after == nullptr;
  bool before_seen = c.before == nullptr;
  for (const trace_entry& entry : radio_test::worker_commands_from(run, request)) {
    if (c.after != nullptr && entry.text == c.after && entry.ended) {
      from = entry.end_ms;
      after_seen = true;
    }
    if (c.before != nullptr && entry.text == c.before) {
      to = entry.ms;
      before_seen = true;
    }
  }
  ASSERT_TRUE(after_seen && before_seen) << "a command of the pause did not run\n" << run.err;
  EXPECT_GE(to - from, c.pause_ms - 0.001);
  EXPECT_LT(to - from, c.pause_ms + c.slack_ms);
}

INSTANTIATE_TEST_SUITE_P(, RadioRealClock, ::testing::ValuesIn(kRealPauses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
