// The power and state verbs of the Broadcom and Atheros dispatchers: the
// worker each verb starts, its reply before or after the start, "state"
// from the normal-mode flag and the captured scan, and a thread that cannot
// start ending the process. Every scenario runs in a host process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/families/family_run.h"

namespace {

using families::chip;
using families::idle_for_ms;
using families::step;
using families::then;
using mmi_test::host_result;
using ::testing::HasSubstr;

constexpr char kOnSuccess[] = "WIFI on success!\n";
constexpr char kOffSuccess[] = "WIFI off success!\n";
constexpr char kTestModeOn[] = "Turn on wifi testmode!\n";
constexpr char kTestModeOff[] = "Turn off wifi testmode!\n";
constexpr char kScanned[] = "WIFI test success!\n";
constexpr char kNoScan[] = "WIFI test failed!\n";
constexpr char kOpenFailed[] = "WIFI open failed!\n";

// What each worker runs, with its pauses of 1 s, and how long it lives: the
// pause that ends the Broadcom test-mode worker follows its last command.
const std::vector<step> kBcmOnWorker = {
    {"ifconfig wlan0 up"}, {"wl scan", 1000}, {"popen: wl scanresults", 1000}};
const std::vector<step> kBcmTestModeWorker = {
    {"ifconfig wlan0 down"},
    {"echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > /sys/module/bcmdhd/parameters/firmware_path",
     1000},
    {"ifconfig wlan0 up", 1000}};
const std::vector<step> kBcmOffWorker = {{"ifconfig wlan0 down"}};
const std::vector<step> kAthOnWorker = {{"insmod system/lib/modules/ath6kl/cfg80211.ko"},
                                        {"insmod system/lib/modules/ath6kl/ath6kl_sdio.ko"},
                                        {"ifconfig wlan0 up", 1000},
                                        {"popen: iw wlan0 scan", 1000}};
const std::vector<step> kAthTestModeWorker = {
    {"insmod system/lib/modules/ath6kl/cfg80211.ko"},
    {"insmod system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1"}};
// The driver registers as ath6kl_sdio, so the unload removes it by that
// name too; "wlan" is kept for builds that name the driver so.
const std::vector<step> kAthOffWorker = {{"rmmod wlan"}, {"rmmod ath6kl_sdio"}, {"rmmod cfg80211"}};
constexpr int kOnWorkerMs = 2000;  // both chips: the scan is captured 2 s after the start
constexpr int kBcmTestModeWorkerMs = 3000;
constexpr int kAthTestModeWorkerMs = 1000;
constexpr int kOffWorkerMs = 0;

std::string chip_label(chip which) { return which == chip::bcm ? "Bcm" : "Ath"; }

std::string test_label(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

// --- Each power verb: one worker, started and replied to at once ---

struct power_row {
  chip which;
  const char* request;
  const char* reply;
  const std::vector<step>* worker;
  int worker_ms;  // from its start to its end
};
void PrintTo(const power_row& row, std::ostream* out) {
  *out << families::chip_name(row.which) << " " << row.request;
}

// clang-format off
const power_row kPowerRows[] = {
  {chip::bcm, "on",           kOnSuccess,   &kBcmOnWorker,       kOnWorkerMs},
  {chip::bcm, "off",          kOffSuccess,  &kBcmOffWorker,      kOffWorkerMs},
  {chip::bcm, "testmode on",  kTestModeOn,  &kBcmTestModeWorker, kBcmTestModeWorkerMs},
  {chip::bcm, "testmode off", kTestModeOff, &kBcmOffWorker,      kOffWorkerMs},
  {chip::ath, "on",           kOnSuccess,   &kAthOnWorker,       kOnWorkerMs},
  {chip::ath, "off",          kOffSuccess,  &kAthOffWorker,      kOffWorkerMs},
  {chip::ath, "testmode on",  kTestModeOn,  &kAthTestModeWorker, kAthTestModeWorkerMs},
  {chip::ath, "testmode off", kTestModeOff, &kAthOffWorker,      kOffWorkerMs},
};
// clang-format on

class PowerVerb : public ::testing::TestWithParam<power_row> {};

TEST_P(PowerVerb, StartsItsWorkerAndRepliesOnItsSideOfTheStart) {
  const power_row& row = GetParam();
  // The idle requests after it let the worker run to its end.
  host_result run =
      families::run_family({row.which, then({row.request}, idle_for_ms(row.worker_ms))});
  families::expect_all_passed(run);
  ASSERT_FALSE(run.requests.empty());
  const mmi_test::request_record& request = run.requests[0];

  ASSERT_EQ(mmi_test::replies_of(request), std::vector<std::string>{row.reply});
  std::vector<mmi_test::trace_entry> starts = families::thread_starts(run);
  ASSERT_EQ(starts.size(), 1U) << "one worker, started by the verb itself";
  EXPECT_EQ(starts[0].thread, "request");
  EXPECT_EQ(families::thread_starts_during(run, request).size(), 1U);
  // The start and the reply come at once, with no pause before them (which
  // side of the start the reply is on, StartFailure shows). The verb does
  // not wait for its worker: its request ends after the lifecycle's pause
  // alone, and only the worker runs commands, from the instant it starts.
  EXPECT_EQ(starts[0].ms, request.begin_ms);
  EXPECT_EQ(request.replies[0].ms, request.begin_ms);
  EXPECT_EQ(request.end_ms - request.begin_ms, families::kEndPauseMs);
  EXPECT_TRUE(families::commands_on(run, "request").empty());
  std::vector<mmi_test::trace_entry> worker = families::commands_of_thread(run, starts[0]);
  EXPECT_EQ(families::commands_on(run, "worker").size(), worker.size());
  families::expect_steps(worker, *row.worker, starts[0].ms);
  ASSERT_TRUE(starts[0].ended) << "the worker outlived the run";
  EXPECT_EQ(starts[0].end_ms - starts[0].ms, row.worker_ms);
}

INSTANTIATE_TEST_SUITE_P(Families, PowerVerb, ::testing::ValuesIn(kPowerRows),
                         [](const ::testing::TestParamInfo<power_row>& info) {
                           return chip_label(info.param.which) + "_" +
                                  test_label(info.param.request);
                         });

// --- "state": the flag that "on" sets and the scan its worker captures ---

struct state_case {
  const char* name;
  std::vector<std::string> knobs;
  std::vector<std::string> requests;
  std::vector<std::string> answers;  // of the "state" requests, in order
  // The first this many answers are sent before the worker's scan capture
  // starts, the others are asked for after it started: the premise that
  // each scenario's timing must meet.
  std::size_t answers_before_capture;
};
void PrintTo(const state_case& scenario, std::ostream* out) { *out << scenario.name; }

// The report override gives the receive report some text, which "state"
// must not take for a scan.
const std::vector<std::string> kReportText = {
    "output.wl=text:rxframe 5\\n@counters",
    "output.athtestcmd=text:RX report\\n@-i wlan0 --rx report"};
const std::vector<std::string> kOnThenScanned = then({"on"}, idle_for_ms(kOnWorkerMs));
// The longer of the two test-mode workers.
const std::vector<std::string> kTestModeWorkerDone = idle_for_ms(kBcmTestModeWorkerMs);

// clang-format off
const state_case kStateCases[] = {
  {"Fresh",                  {},          {"state"},                                                           {kOpenFailed},          1},
  {"ArgumentNotRead",        {},          {"state now"},                                                       {kOpenFailed},          1},
  {"RightAfterOn",           {},          {"on", "state"},                                                     {kNoScan},              1},
  {"ScanCaptured",           {},          then(kOnThenScanned, {"state"}),                                     {kScanned},             0},
  // The off worker empties the scan as it starts, in the off request's own pause.
  {"OffEmptiesTheScan",      {},          then(kOnThenScanned, {"state", "off", "state"}),                     {kScanned, kOpenFailed}, 0},
  {"TestmodeOffEmptiesTheScan", {},       then(kOnThenScanned, {"state", "testmode off", "state"}),            {kScanned, kOpenFailed}, 0},
  {"TestmodeOnSetsNoFlag",   {},          then({"testmode on"}, then(kTestModeWorkerDone, {"state"})),         {kOpenFailed},          1},
  {"TestmodeOnKeepsTheScan", {},          then(kOnThenScanned, then({"state", "testmode on"}, then(kTestModeWorkerDone, {"state"}))),
                                                                                                               {kScanned, kScanned},   0},
  {"ScanFindsNothing",       {"aps="},    then(kOnThenScanned, {"state", "state"}),                            {kNoScan, kNoScan},     0},
  {"ReportIsNoScan",         kReportText, {"state", "rx 1 report", "state"},                                   {kOpenFailed, kOpenFailed}, 2},
};
// clang-format on

class StateAnswer : public ::testing::TestWithParam<std::tuple<chip, state_case>> {};

TEST_P(StateAnswer, FollowsTheFlagAndTheCapturedScan) {
  const auto& [which, scenario] = GetParam();
  host_result run = families::run_family({which, scenario.requests, scenario.knobs});
  families::expect_all_passed(run);

  double capture_ms = std::numeric_limits<double>::infinity();
  for (const mmi_test::trace_entry& entry : families::commands_on(run, "worker"))
    if (entry.call == "popen") capture_ms = std::min(capture_ms, entry.ms);

  std::vector<std::string> answers;
  std::size_t index = 0;
  for (const mmi_test::request_record& request : run.requests) {
    if (request.words.empty() || request.words[0] != "state") continue;
    ASSERT_EQ(request.replies.size(), 1U) << "state answers exactly once";
    answers.push_back(request.replies[0].text);
    if (index < scenario.answers_before_capture)
      EXPECT_LT(request.replies[0].ms, capture_ms)
          << "answer " << index << " came after the scan capture";
    else
      EXPECT_GT(request.begin_ms, capture_ms)
          << "answer " << index << " asked before the scan capture";
    ++index;
  }
  EXPECT_EQ(answers, scenario.answers);
}

INSTANTIATE_TEST_SUITE_P(Families, StateAnswer,
                         ::testing::Combine(::testing::Values(chip::bcm, chip::ath),
                                            ::testing::ValuesIn(kStateCases)),
                         [](const ::testing::TestParamInfo<std::tuple<chip, state_case>>& info) {
                           return chip_label(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// --- "on" twice: two workers, two scans into the one buffer ---

class OnTwice : public ::testing::TestWithParam<chip> {};

TEST_P(OnTwice, StartsTwoWorkersThatBothScan) {
  chip which = GetParam();
  std::vector<std::string> requests = then({"on", "on"}, then(idle_for_ms(kOnWorkerMs), {"state"}));
  host_result run = families::run_family({which, requests});
  families::expect_all_passed(run);
  ASSERT_EQ(run.requests.size(), requests.size());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mmi_test::replies_of(run.requests[i]), std::vector<std::string>{kOnSuccess});
    EXPECT_EQ(families::thread_starts_during(run, run.requests[i]).size(), 1U) << "on #" << i + 1;
  }
  std::vector<mmi_test::trace_entry> starts = families::thread_starts(run);
  ASSERT_EQ(starts.size(), 2U);

  // The second worker starts while the first is in its pause: their
  // commands interleave, each worker's own with its own pauses.
  const std::vector<step>& worker = which == chip::bcm ? kBcmOnWorker : kAthOnWorker;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("worker of on #" + std::to_string(i + 1));
    EXPECT_EQ(starts[i].ms, run.requests[i].begin_ms);
    families::expect_steps(families::commands_of_thread(run, starts[i]), worker, starts[i].ms);
  }
  EXPECT_EQ(families::commands_on(run, "worker").size(), 2 * worker.size());
  EXPECT_EQ(mmi_test::replies_of(run.requests.back()), std::vector<std::string>{kScanned});
}

INSTANTIATE_TEST_SUITE_P(Families, OnTwice, ::testing::Values(chip::bcm, chip::ath),
                         [](const ::testing::TestParamInfo<chip>& info) {
                           return chip_label(info.param);
                         });

// The second scan is added after what the first left in the buffer: a
// second scan that finds nothing leaves the first one's text in place.
// The buffer's text itself reaches no reply; "state" sees only whether it
// holds any. On the Broadcom phone "tx 11b 1" leaves the chip on band b,
// so with 5 GHz access points only the first scan (band auto) finds any.
TEST(FamiliesOnTwice, BcmSecondScanAddsToTheFirst) {
  mmi_test::scratch_dir scratch;
  std::string phone = scratch.path() + "/phone";
  host_result run =
      families::run_family({chip::bcm,
                            then(kOnThenScanned, then({"state", "tx 11b 1", "on"},
                                                      then(idle_for_ms(kOnWorkerMs), {"state"}))),
                            {"aps=VontarTest_5G,Stores_5G"},
                            {},
                            phone});
  families::expect_all_passed(run);
  std::vector<const mmi_test::request_record*> states = families::requests_named(run, "state");
  ASSERT_EQ(states.size(), 2U);
  EXPECT_EQ(mmi_test::replies_of(*states[0]), std::vector<std::string>{kScanned});
  EXPECT_EQ(mmi_test::replies_of(*states[1]), std::vector<std::string>{kScanned});

  std::vector<mmi_test::trace_entry> scans;
  for (const mmi_test::trace_entry& entry : families::commands_on(run, "worker"))
    if (entry.call == "popen") scans.push_back(entry);
  ASSERT_EQ(scans.size(), 2U);
  std::vector<const mmi_test::request_record*> ons = families::requests_named(run, "on");
  ASSERT_EQ(ons.size(), 2U);
  EXPECT_EQ(scans[1].ms, ons[1]->begin_ms + kOnWorkerMs);
  EXPECT_LT(scans[1].ms, states[1]->begin_ms)
      << "the second scan had not run before the last state";

  // The phone as the run left it: a scan now finds nothing, as the second did.
  std::string line = "MMI_SIM_STATE='" + phone + "' '" MMI_SIM_BIN_DIR "/wl' scanresults 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
}

// --- A worker thread that cannot start ends the process with status 1 ---

// The reply tells which side of the start it is on: a verb that replies
// after its start has only its failure to tell ("off") or nothing ("on");
// one that replies before it has sent its success already.
struct start_failure_row {
  chip which;
  const char* request;
  const char* reply;  // null: none
};
void PrintTo(const start_failure_row& row, std::ostream* out) {
  *out << families::chip_name(row.which) << " " << row.request;
}

// clang-format off
const start_failure_row kStartFailureRows[] = {
  {chip::bcm, "on",           nullptr},
  {chip::bcm, "off",          "WIFI disconnect failed!\n"},
  {chip::bcm, "testmode on",  kTestModeOn},
  {chip::bcm, "testmode off", kTestModeOff},
  {chip::ath, "on",           nullptr},
  {chip::ath, "off",          "WIFI disconnect failed!\n"},
  {chip::ath, "testmode on",  kTestModeOn},
  {chip::ath, "testmode off", kTestModeOff},
};
// clang-format on

class StartFailure : public ::testing::TestWithParam<start_failure_row> {};

TEST_P(StartFailure, EndsTheProcessWithStatusOne) {
  const start_failure_row& row = GetParam();
  host_result run = families::run_family(
      {row.which, {row.request, "state"}, {}, {{"MMI_FAULT", "pthread_create=1"}}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.err, HasSubstr("Create pthread error!\n"));
  ASSERT_EQ(run.requests.size(), 1U) << "the next request never ran";
  const mmi_test::request_record& request = run.requests[0];
  EXPECT_FALSE(request.completed);

  std::vector<std::string> expected;
  if (row.reply != nullptr) expected.emplace_back(row.reply);
  ASSERT_EQ(mmi_test::replies_of(request), expected);
  EXPECT_EQ(run.out, mmi_test::replies_text(request));
  std::vector<mmi_test::trace_entry> starts = families::thread_starts(run);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_TRUE(starts[0].failed_on_purpose);
  EXPECT_EQ(starts[0].ms, request.begin_ms);
  if (row.reply != nullptr) {
    EXPECT_EQ(request.replies[0].ms, starts[0].ms) << "no pause around the start";
  }
  EXPECT_TRUE(mmi_test::commands(run).empty());
}

INSTANTIATE_TEST_SUITE_P(Families, StartFailure, ::testing::ValuesIn(kStartFailureRows),
                         [](const ::testing::TestParamInfo<start_failure_row>& info) {
                           return chip_label(info.param.which) + "_" +
                                  test_label(info.param.request);
                         });

}  // namespace
