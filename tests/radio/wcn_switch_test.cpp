// The WCN mode switches behind "on", "off" and "testmode on|off": which
// worker each row starts, what it tears down first, the exact replies, the
// driver's test switch turned off before a pronto test-mode unload, the
// test switch flag forgotten with every unload, and the end of the process
// when a worker thread cannot be started.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/radio/radio_run.h"

namespace {

using mmi_test::host_result;
using mmi_test::request_record;
using mmi_test::trace_entry;
using radio_test::run_all;
using radio_test::run_on;
using strings = std::vector<std::string>;

const std::string kTeardown =
    "wifi turn off in test mode sucess!\n";  // requesters match this spelling
const std::string kInvalid = "Invalid version args!\n";

// Where an entry stands in the trace, which records calls as they start:
// the order of calls at one instant.
std::size_t trace_position(const host_result& run, const trace_entry& entry) {
  for (std::size_t i = 0; i < run.trace.size(); ++i)
    if (run.trace[i].call == entry.call && run.trace[i].id == entry.id) return i;
  ADD_FAILURE() << "not in the trace: " << entry.call << " " << entry.text;
  return run.trace.size();
}

// Options then requests; a null dispatcher is the module's entry.
strings host_args(const char* dispatch, const strings& requests) {
  strings args;
  if (dispatch != nullptr) args = {"--dispatch", dispatch};
  args.insert(args.end(), requests.begin(), requests.end());
  return args;
}

// ---------------------------------------------------------------------------
// Every row of both switches, with the other mode's flag set or clear.

struct switch_case {
  const char* name;
  const char* dispatch;
  strings before;  // requests that set the flags up
  std::string request;
  strings replies;
  std::vector<double> at;  // each reply's time from the request's begin
  int threads;             // workers started
  strings commands;        // every command line of the request, in order
};

const strings kPrimaNormal = {"insmod system/lib/modules/prima/cfg80211.ko",
                              "insmod system/lib/modules/prima/prima_wlan.ko", "ifconfig wlan0 up"};
const strings kPrimaTest = {"insmod system/lib/modules/prima/cfg80211.ko",
                            "insmod system/lib/modules/prima/prima_wlan.ko con_mode=5"};
const strings kPrimaOff = {"rmmod wlan", "rmmod cfg80211"};
const strings kProntoNormal = {"insmod system/lib/modules/wlan.ko", "ifconfig wlan0 up"};
const strings kProntoTest = {"insmod system/lib/modules/wlan.ko  con_mode=5"};
const strings kProntoOff = {"rmmod wlan"};

strings then(strings head, const strings& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The waits check the flags as they start the worker, before it runs, then
// every 50 ms: a mode already off is seen at once, an unload one poll after
// its start, a normal-mode load 300 ms after it and a test-mode load 200 ms
// after it, and a wait that never sees its flag fails after 4000 ms.
// clang-format off
const std::vector<switch_case> kSwitchRows = {
  // Prima: nothing is torn down first.
  {"PrimaOn",                  "prima", {},              "on",           {"WIFI on success!\n"},           {300}, 1, kPrimaNormal},
  {"PrimaOnOverTestMode",      "prima", {"testmode on"}, "on",           {"WIFI on success!\n"},           {300}, 1, kPrimaNormal},
  {"PrimaOff",                 "prima", {},              "off",          {"WIFI off success!\n"},          {0},   1, kPrimaOff},
  {"PrimaOffFromTestMode",     "prima", {"testmode on"}, "off",          {"WIFI off success!\n"},          {50},  1, kPrimaOff},
  {"PrimaTestOn",              "prima", {},              "testmode on",  {"wifi testmode on success!\n"},  {200}, 1, kPrimaTest},
  {"PrimaTestOnOverNormal",    "prima", {"on"},          "testmode on",  {"wifi testmode on success!\n"},  {200}, 1, kPrimaTest},
  {"PrimaTestOff",             "prima", {},              "testmode off", {"wifi testmode off success!\n"}, {0},   1, kPrimaOff},
  {"PrimaTestOffFromNormal",   "prima", {"on"},          "testmode off", {"wifi testmode off success!\n"}, {50},  1, kPrimaOff},
  // Pronto: a switch-on tears the other mode down first, and loads once
  // the unload is seen.
  {"ProntoOn",                 "pronto", {},              "on",           {"WIFI on success!\n"},                     {300},     1, kProntoNormal},
  {"ProntoOnOverTestMode",     "pronto", {"testmode on"}, "on",           {kTeardown, "WIFI on success!\n"},          {50, 350}, 2, then(kProntoOff, kProntoNormal)},
  {"ProntoOff",                "pronto", {},              "off",          {"WIFI off success!\n"},                    {0},       1, kProntoOff},
  {"ProntoOffFromTestMode",    "pronto", {"testmode on"}, "off",          {"WIFI off success!\n"},                    {50},      1, kProntoOff},
  {"ProntoTestOn",             "pronto", {},              "testmode on",  {"wifi testmode on success!\n"},            {200},     1, kProntoTest},
  {"ProntoTestOnOverNormal",   "pronto", {"on"},          "testmode on",  {kTeardown, "wifi testmode on success!\n"}, {50, 250}, 2, then(kProntoOff, kProntoTest)},
  {"ProntoTestOff",            "pronto", {},              "testmode off", {"wifi testmode off success!\n"},           {0},       1, kProntoOff},
  {"ProntoTestOffFromNormal",  "pronto", {"on"},          "testmode off", {"wifi testmode off success!\n"},           {50},      1, kProntoOff},
  // Any other version: no worker; the wait reports what the flags show.
  {"OtherVersionOn",           "wcn:2", {}, "on",           {kInvalid, "WIFI on failed!\n"},            {0, 4000}, 0, {}},
  {"OtherVersionOff",          "wcn:2", {}, "off",          {kInvalid, "WIFI off success!\n"},          {0, 0},    0, {}},
  {"OtherVersionTestOn",       "wcn:2", {}, "testmode on",  {kInvalid, "wifi testmode on failed!\n"},   {0, 4000}, 0, {}},
  {"OtherVersionTestOff",      "wcn:2", {}, "testmode off", {kInvalid, "wifi testmode off success!\n"}, {0, 0},    0, {}},
};
// clang-format on

void PrintTo(const switch_case& c, std::ostream* os) { *os << c.name; }
class RadioSwitchRow : public ::testing::TestWithParam<switch_case> {};

TEST_P(RadioSwitchRow, StartsItsWorkerAndReplies) {
  const switch_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_all(phone, host_args(c.dispatch, then(c.before, {c.request})));
  ASSERT_EQ(run.requests.size(), c.before.size() + 1) << run.err;
  const request_record& request = run.requests.back();
  EXPECT_EQ(radio_test::replies_of(request), c.replies) << run.err;
  EXPECT_EQ(request.verdict, 0);  // a switch tells its outcome only in its replies
  EXPECT_EQ(radio_test::calls_during(run, request, "pthread_create").size(),
            static_cast<std::size_t>(c.threads));
  EXPECT_EQ(radio_test::texts_of(mmi_test::commands_during(run, request)), c.commands) << run.err;
  std::vector<double> at;
  for (const mmi_test::reply& each : request.replies) at.push_back(each.ms - request.begin_ms);
  EXPECT_EQ(at, c.at);
}

INSTANTIATE_TEST_SUITE_P(, RadioSwitchRow, ::testing::ValuesIn(kSwitchRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Switching a mode on again answers at once from the flag, while the new
// load worker is still on its way.
TEST(RadioSwitch, ModeAlreadyOnRepliesBeforeTheNewWorkerEnds) {
  simtest::test_phone phone;
  host_result run = run_all(phone, {"--dispatch", "pronto", "on", "on"});
  ASSERT_EQ(run.requests.size(), 2U) << run.err;
  const request_record& again = run.requests[1];
  ASSERT_EQ(radio_test::replies_of(again), strings{"WIFI on success!\n"});
  std::vector<trace_entry> ran = radio_test::worker_commands_from(run, again);
  ASSERT_EQ(radio_test::texts_of(ran), kProntoNormal) << run.err;
  // At the worker's start; "ifconfig wlan0 up" comes 200 ms later.
  EXPECT_EQ(again.replies[0].ms, again.begin_ms);
  EXPECT_EQ(ran[1].ms - again.begin_ms, 200);
}

// ---------------------------------------------------------------------------
// The pronto teardown: the unload runs and is seen done before the
// teardown reply, and only then does the load start. The unload pauses
// nowhere, and the wait sees it one poll (50 ms) after its start; the
// teardown reply, the load worker's start and its first command are all at
// that instant.

struct teardown_case {
  const char* name;
  std::string first;    // the mode that is up
  std::string request;  // the switch that tears it down
  std::string load;     // the load worker's first command
  strings replies;
  double loaded_ms;  // the final reply, from the request's begin
};

// clang-format off
const std::vector<teardown_case> kTeardowns = {
  {"NormalSwitchTearsTestModeDown", "testmode on", "on", "insmod system/lib/modules/wlan.ko",
   {kTeardown, "WIFI on success!\n"}, 50 + 300},
  {"TestSwitchTearsNormalModeDown", "on", "testmode on", "insmod system/lib/modules/wlan.ko  con_mode=5",
   {kTeardown, "wifi testmode on success!\n"}, 50 + 200},
};
// clang-format on

void PrintTo(const teardown_case& c, std::ostream* os) { *os << c.name; }
class RadioTeardown : public ::testing::TestWithParam<teardown_case> {};

TEST_P(RadioTeardown, UnloadsBeforeTheLoadStarts) {
  const teardown_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_all(phone, {c.first, c.request});
  ASSERT_EQ(run.requests.size(), 2U) << run.err;
  const request_record& request = run.requests[1];
  ASSERT_EQ(radio_test::replies_of(request), c.replies) << run.err;
  std::vector<trace_entry> starts = radio_test::calls_during(run, request, "pthread_create");
  std::vector<trace_entry> ran = radio_test::worker_commands_from(run, request);
  ASSERT_EQ(starts.size(), 2U);
  ASSERT_GE(ran.size(), 2U);
  EXPECT_EQ(ran[0].text, "rmmod wlan");
  EXPECT_EQ(ran[0].thread_number, starts[0].id);
  EXPECT_EQ(ran[1].text, c.load);
  EXPECT_EQ(ran[1].thread_number, starts[1].id);

  const double begin = request.begin_ms;
  EXPECT_EQ(starts[0].ms - begin, 0);
  EXPECT_EQ(ran[0].ms - begin, 0);
  ASSERT_TRUE(starts[0].ended);
  EXPECT_EQ(starts[0].end_ms - begin, 0) << "the unload worker ends with its command";
  EXPECT_EQ(request.replies[0].ms - begin, 50);
  EXPECT_EQ(starts[1].ms - begin, 50);
  EXPECT_EQ(ran[1].ms - begin, 50);
  EXPECT_EQ(request.replies[1].ms - begin, c.loaded_ms);
}

INSTANTIATE_TEST_SUITE_P(, RadioTeardown, ::testing::ValuesIn(kTeardowns),
                         [](const auto& info) { return std::string(info.param.name); });

// An unload that outlasts the teardown wait: no teardown reply, no load on
// top of the old mode, and the final wait runs out as well.
TEST(RadioSwitch, TeardownThatTimesOutLoadsNothing) {
  simtest::test_phone phone({"delay.rmmod=5000"});
  host_result run = run_all(phone, {"testmode on", "on"});
  ASSERT_EQ(run.requests.size(), 2U) << run.err;
  const request_record& request = run.requests[1];
  ASSERT_EQ(radio_test::replies_of(request), strings{"WIFI on failed!\n"}) << run.err;
  EXPECT_EQ(request.verdict, 0);
  // Two waits run out: the teardown's, then the load's, on a flag that
  // nothing sets; the unload ends in between, 5000 ms after its start.
  EXPECT_EQ(request.replies[0].ms - request.begin_ms, 4000 + 4000);
  EXPECT_EQ(radio_test::calls_during(run, request, "pthread_create").size(), 1U);
  std::vector<trace_entry> ran = radio_test::worker_commands_from(run, request);
  ASSERT_EQ(radio_test::texts_of(ran), strings{"rmmod wlan"});
  EXPECT_EQ(ran[0].ms, request.begin_ms);
  ASSERT_TRUE(ran[0].ended);
  EXPECT_EQ(ran[0].end_ms - ran[0].ms, 5000);
}

// ---------------------------------------------------------------------------
// The driver's test switch goes off ("iwpriv wlan0 ftm 0", on the request
// thread, before the unload) only on a pronto test-mode switch-off, and
// only when a transmit or receive test turned it on in this test mode.

struct test_switch_case {
  const char* name;
  const char* dispatch;
  strings requests;  // the last one is looked at
  bool switched_off;
};

// clang-format off
const std::vector<test_switch_case> kTestSwitchOffs = {
  {"AfterATransmitTest",        nullptr, {"testmode on", "tx 11b 1", "testmode off"},                 true},
  {"TestSwitchNeverTurnedOn",   nullptr, {"testmode on", "testmode off"},                             false},
  {"TestModeAlreadyOff",        nullptr, {"testmode on", "tx 11b 1", "testmode off", "testmode off"}, false},
  {"NormalModeSwitchOff",       nullptr, {"testmode on", "tx 11b 1", "off"},                          false},
  {"TeardownByNormalModeOn",    nullptr, {"testmode on", "tx 11b 1", "on"},                           false},
  {"PrimaTestModeSwitchOff",    "prima", {"testmode on", "tx 11b 1", "testmode off"},                 false},
};
// clang-format on

void PrintTo(const test_switch_case& c, std::ostream* os) { *os << c.name; }
class RadioTestSwitchOff : public ::testing::TestWithParam<test_switch_case> {};

TEST_P(RadioTestSwitchOff, RunsOnlyOnAProntoTestModeSwitchOff) {
  const test_switch_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_all(phone, host_args(c.dispatch, c.requests));
  ASSERT_EQ(run.requests.size(), c.requests.size()) << run.err;
  const request_record& request = run.requests.back();
  std::vector<trace_entry> switch_offs;
  for (const trace_entry& entry : mmi_test::commands_during(run, request)) {
    if (entry.text == "iwpriv wlan0 ftm 0") switch_offs.push_back(entry);
  }
  ASSERT_EQ(switch_offs.size(), c.switched_off ? 1U : 0U) << run.err;
  if (!c.switched_off) return;

  EXPECT_EQ(switch_offs[0].thread, "request");
  std::vector<trace_entry> starts = radio_test::calls_during(run, request, "pthread_create");
  ASSERT_EQ(starts.size(), 1U);
  // At the request's begin, the switch-off first: the request thread runs
  // it to its end before it starts the unload worker.
  EXPECT_EQ(switch_offs[0].ms, request.begin_ms);
  EXPECT_EQ(starts[0].ms, request.begin_ms);
  EXPECT_LT(trace_position(run, switch_offs[0]), trace_position(run, starts[0]));
  EXPECT_EQ(radio_test::replies_of(request), strings{"wifi testmode off success!\n"});
  // It reached the driver while still loaded in test mode, and the driver went after.
  std::vector<radio_test::tool_call> iwpriv = radio_test::tool_calls(phone, "iwpriv");
  ASSERT_FALSE(iwpriv.empty());
  EXPECT_EQ(iwpriv.back().line, "iwpriv wlan0 ftm 0");
  EXPECT_EQ(iwpriv.back().status, 0);
  EXPECT_TRUE(radio_test::loaded_modules(phone).empty()) << phone.show();
}

INSTANTIATE_TEST_SUITE_P(, RadioTestSwitchOff, ::testing::ValuesIn(kTestSwitchOffs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The driver's test switch goes with the driver: after any WCN unload the
// next test mode's first transmit test turns it on again.

struct unload_case {
  const char* name;
  const char* dispatch;
  std::string unload;
};

// clang-format off
const std::vector<unload_case> kUnloads = {
  {"ProntoNormalModeOnTearingTestModeDown", nullptr, "on"},
  {"ProntoSwitchOff",                       nullptr, "off"},
  {"ProntoTestModeOff",                     nullptr, "testmode off"},
  {"PrimaSwitchOff",                        "prima", "off"},
  {"PrimaTestModeOff",                      "prima", "testmode off"},
};
// clang-format on

void PrintTo(const unload_case& c, std::ostream* os) { *os << c.name; }
class RadioUnloadForgetsTestSwitch : public ::testing::TestWithParam<unload_case> {};

TEST_P(RadioUnloadForgetsTestSwitch, NextTestModeTurnsItOnAgain) {
  const unload_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_all(phone, host_args(c.dispatch, {"testmode on", "tx 11b 1", c.unload,
                                                          "testmode on", "tx 11b 1"}));
  ASSERT_EQ(run.requests.size(), 5U) << run.err;
  for (std::size_t tx : {1U, 4U}) {
    std::vector<trace_entry> ran = mmi_test::commands_during(run, run.requests[tx]);
    ASSERT_FALSE(ran.empty()) << "request " << tx << "\n" << run.err;
    EXPECT_EQ(ran[0].text, "iwpriv wlan0 ftm 1") << "request " << tx;
    EXPECT_EQ(radio_test::replies_of(run.requests[tx]), strings{"wifi tx test 11b 1 success!\n"});
  }
  // The reloaded driver really is transmitting.
  sim::key_values state = phone.state();
  EXPECT_EQ(state.get("wcn.ftm"), "1") << phone.show();
  EXPECT_EQ(state.get("wcn.tx"), "1") << phone.show();
}

INSTANTIATE_TEST_SUITE_P(, RadioUnloadForgetsTestSwitch, ::testing::ValuesIn(kUnloads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A worker thread that cannot be started ends the process with status 1,
// after "Create pthread error!" and the row's failure reply.

struct start_failure_case {
  const char* name;
  const char* dispatch;
  strings requests;   // the last one's worker start fails
  int failing_start;  // which pthread_create of the run fails, from 1
  std::string out;    // every reply of the run
};

// clang-format off
const std::vector<start_failure_case> kStartFailures = {
  {"PrimaOn",             "prima",  {"on"},                1, "WIFI on failed!\n"},
  {"PrimaOff",            "prima",  {"off"},               1, "WIFI disconnect failed!\n"},
  {"ProntoOn",            "pronto", {"on"},                1, "WIFI on failed!\n"},
  {"ProntoOff",           "pronto", {"off"},               1, "WIFI disconnect failed!\n"},
  {"ProntoOnTeardown",    "pronto", {"testmode on", "on"}, 2, "wifi testmode on success!\nwifi turn off in test mode failed!\n"},
  {"PrimaTestOn",         "prima",  {"testmode on"},       1, "wifi testmode on failed!\n"},
  {"PrimaTestOff",        "prima",  {"testmode off"},      1, "wifi testmode off failed!\n"},
  {"ProntoTestOn",        "pronto", {"testmode on"},       1, "wifi testmode on failed!\n"},
  {"ProntoTestOff",       "pronto", {"testmode off"},      1, "wifi testmode off failed!\n"},
  {"ProntoTestOnTeardown", "pronto", {"on", "testmode on"}, 2, "WIFI on success!\nwifi turn off in test mode failed!\n"},
};
// clang-format on

void PrintTo(const start_failure_case& c, std::ostream* os) { *os << c.name; }
class RadioStartFailure : public ::testing::TestWithParam<start_failure_case> {};

TEST_P(RadioStartFailure, EndsTheProcessAfterTheRowsReply) {
  const start_failure_case& c = GetParam();
  simtest::test_phone phone;
  host_result run = run_on(phone, host_args(c.dispatch, c.requests),
                           {{"MMI_FAULT", "pthread_create=" + std::to_string(c.failing_start)}});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("Create pthread error!\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, c.out);
  ASSERT_EQ(run.requests.size(), c.requests.size()) << run.err;
  for (std::size_t i = 0; i + 1 < run.requests.size(); ++i) EXPECT_TRUE(run.requests[i].completed);
  EXPECT_FALSE(run.requests.back().completed);
  // Nothing runs after the failed start: no worker, no load after a teardown.
  const trace_entry* failed = nullptr;
  int starts = 0;
  for (const trace_entry& entry : run.trace) {
    if (entry.call == "pthread_create" && ++starts == c.failing_start) failed = &entry;
    if (failed != nullptr && &entry != failed)
      ADD_FAILURE() << "ran after the failed start: " << entry.text;
  }
  EXPECT_NE(failed, nullptr) << run.err;
}

INSTANTIATE_TEST_SUITE_P(, RadioStartFailure, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
