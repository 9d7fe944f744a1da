// Registration, the entry's configuration and run-mode handling, the
// request lifecycle, and the button callbacks with their semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "module/internal.h"
#include "module/mmi_wifi.h"
#include "tests/module/fake_host.h"
#include "tests/module/test_clock.h"
#include "tests/support/timings.h"

namespace {

using mmi_test::kEndPauseMs;

TEST(Registration, RegistersWifiWithItsEntryAndKeepsTheHandle) {
  EXPECT_EQ(fake_host::registered_name(), "WIFI");
  EXPECT_EQ(fake_host::registered_entry(), &wifi_main);
  EXPECT_EQ(g_module, fake_host::registered());
}

struct selection_case {
  const char* power_type_2g;  // null: key absent
  const char* power_type_5g;
  const char* power_11g;
  const char* expected_2g;
  const char* expected_5g;
  const char* expected_11g;
};

constexpr char kMode1[] = "iwpriv wlan0 pwr_cntl_mode 1";
constexpr char kMode2[] = "iwpriv wlan0 pwr_cntl_mode 2";
constexpr char kPower12[] = "iwpriv wlan0 set_txpower 12";
constexpr char kPower13[] = "iwpriv wlan0 set_txpower 13";

// clang-format off
const selection_case kSelectionCases[] = {
  {nullptr, nullptr, nullptr, kMode1, kMode1, kPower13},  // nothing configured
  {"CLPC",  "CLPC",  "12",    kMode2, kMode2, kPower12},
  {"CLPC",  nullptr, nullptr, kMode2, kMode1, kPower13},  // the bands select independently
  {nullptr, "CLPC",  "13",    kMode1, kMode2, kPower13},
  {"clpc",  "CLPC ", "012",   kMode1, kMode1, kPower13},  // exact text only
  {" CLPC", "",      "12 ",   kMode1, kMode1, kPower13},
  {"OLPC",  "CLPC\n", "1",    kMode1, kMode1, kPower13},
};
// clang-format on

TEST(Entry, SelectsDriverCommandsFromExactConfigurationValues) {
  fake_host::set_request(0, {});
  for (const selection_case& c : kSelectionCases) {
    fake_host::set_config("wifi_power_type", c.power_type_2g);
    fake_host::set_config("wifi_power_type_5G", c.power_type_5g);
    fake_host::set_config("wifi_11g_power", c.power_11g);
    const char* values[kConfigKeyCount];
    query_config(mmi_config::get_config_domain_name(g_module), values);
    select_commands(values);
    SCOPED_TRACE(std::string(c.power_type_2g ? c.power_type_2g : "(absent)") + " / " +
                 (c.power_type_5g ? c.power_type_5g : "(absent)") + " / " +
                 (c.power_11g ? c.power_11g : "(absent)"));
    EXPECT_STREQ(g_pwr_cntl_cmd_2g, c.expected_2g);
    EXPECT_STREQ(g_pwr_cntl_cmd_5g, c.expected_5g);
    EXPECT_STREQ(g_txpower_11g_cmd, c.expected_11g);
  }
}

TEST(Entry, SelectionIsUnsetUntilTheFirstEntryCall) {
  EXPECT_EQ(g_pwr_cntl_cmd_2g, nullptr);
  EXPECT_EQ(g_pwr_cntl_cmd_5g, nullptr);
  EXPECT_EQ(g_txpower_11g_cmd, nullptr);
}

TEST(Entry, RunsTheRequestThroughTheDispatcherWithTheRegisteredHandle) {
  fake_host::set_config("wifi_power_type", "CLPC");
  fake_host::set_request(3, {"WIFI", "no-such-verb", "x"});
  mmi_module other;  // the entry's argument is used only for the run mode
  int fetched_before = fake_host::get_params_calls();
  int released_before = fake_host::clean_source_calls();
  testing::internal::CaptureStderr();
  EXPECT_EQ(wifi_main(&other), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WIFI\nno-such-verb\nx\n");
  EXPECT_EQ(fake_host::config_domain_asked_for(), g_module);
  EXPECT_STREQ(g_pwr_cntl_cmd_2g, kMode2);
  EXPECT_EQ(fake_host::get_params_calls(), fetched_before + 1);
  EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
  EXPECT_TRUE(fake_host::replies().empty());
}

TEST(Entry, RunModeOneDeclinesWithoutTouchingTheRequestOrTheSelection) {
  ASSERT_TRUE(test_clock::start());
  fake_host::set_config("wifi_11g_power", "12");
  fake_host::set_request(2, {"WIFI", "foo"});
  testing::internal::CaptureStderr();
  ASSERT_EQ(wifi_main(g_module), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_STREQ(g_txpower_11g_cmd, kPower12);

  fake_host::set_config("wifi_11g_power", nullptr);
  fake_host::set_run_mode(1);
  int fetched_before = fake_host::get_params_calls();
  int released_before = fake_host::clean_source_calls();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  double start = test_clock::now_ms();
  EXPECT_EQ(wifi_main(g_module), -1);
  EXPECT_EQ(test_clock::now_ms() - start, 0) << "declining must not pause";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fake_host::get_params_calls(), fetched_before);
  EXPECT_EQ(fake_host::clean_source_calls(), released_before);
  EXPECT_STREQ(g_txpower_11g_cmd, kPower12) << "the previous selection stays";
}

struct lifecycle_case {
  const char* name;
  int count;
  std::vector<std::string> values;
  const char* expected_log;
};

// clang-format off
const lifecycle_case kLifecycleCases[] = {
  {"no parameters",          0,  {},                        ""},
  {"negative count",         -1, {},                        ""},
  {"module name only",       1,  {"WIFI"},                  "WIFI\n"},
  {"verb past the count",    1,  {"WIFI", "state"},         "WIFI\n"},  // never read past the record
  {"unknown verb",           2,  {"WIFI", "ON"},            "WIFI\nON\n"},
  {"every word logged",      5,  {"WIFI", "TX", "11n", "36", "ht20"}, "WIFI\nTX\n11n\n36\nht20\n"},
};
// clang-format on

TEST(Lifecycle, LogsTheRecordPausesReleasesAndReturnsPass) {
  ASSERT_TRUE(test_clock::start());
  for (const lifecycle_case& c : kLifecycleCases) {
    SCOPED_TRACE(c.name);
    fake_host::set_request(c.count, c.values);
    fake_host::clear_replies();
    int released_before = fake_host::clean_source_calls();
    g_retval.store(-1);  // a stale verdict must not leak into the request
    testing::internal::CaptureStderr();
    double start = test_clock::now_ms();
    EXPECT_EQ(wcntest(1), 0);
    double took = test_clock::now_ms() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected_log);
    EXPECT_EQ(took, kEndPauseMs);
    EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
    EXPECT_TRUE(fake_host::replies().empty());
  }
}

// A word the record does not carry, a null array or a null entry, is
// logged as an empty line and matches no verb.
TEST(Lifecycle, MissingWordsLogAsEmptyLines) {
  char module_name[] = "WIFI";
  char argument[] = "on";
  char* with_null_entry[] = {module_name, nullptr, argument};
  struct row {
    const char* name;
    request_params record;
    const char* expected_log;
  };
  for (const row& r : {row{"null array", {2, nullptr}, "\n\n"},
                       row{"null verb", {3, with_null_entry}, "WIFI\n\non\n"}}) {
    SCOPED_TRACE(r.name);
    fake_host::set_raw_request(r.record);
    fake_host::clear_replies();
    testing::internal::CaptureStderr();
    EXPECT_EQ(wcntest(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.expected_log);
    EXPECT_TRUE(fake_host::replies().empty());
  }
}

// Every dispatcher runs the same frame around a request that routes
// nothing: no parameters (the words past the count are never read), or a
// verb that matches no keyword (matching is exact and case-sensitive).
struct dispatcher_case {
  const char* name;
  int (*dispatch)();
};

// clang-format off
const dispatcher_case kDispatchers[] = {
  {"WcnPrima",        [] { return wcntest(0); }},
  {"WcnPronto",       [] { return wcntest(1); }},
  {"WcnOtherVersion", [] { return wcntest(7); }},
  {"Broadcom",        [] { return bcmtest(); }},
  {"Atheros",         [] { return athtest(); }},
};

// "state" is a verb of every dispatcher and, routed with the radio off,
// would reply and (WCN) fail the request.
const lifecycle_case kRoutesNothing[] = {
  {"NoParameters", 0, {"WIFI", "state"}, ""},
  {"UnknownVerb",  2, {"WIFI", "State"}, "WIFI\nState\n"},
};
// clang-format on

void PrintTo(const dispatcher_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const lifecycle_case& c, std::ostream* os) { *os << c.name; }

class DispatcherFrame
    : public ::testing::TestWithParam<std::tuple<dispatcher_case, lifecycle_case>> {};

TEST_P(DispatcherFrame, LogsPausesReleasesAndPassesWithoutAReply) {
  ASSERT_TRUE(test_clock::start());
  const auto& [dispatcher, request] = GetParam();
  fake_host::set_request(request.count, request.values);
  fake_host::clear_replies();
  int fetched_before = fake_host::get_params_calls();
  int released_before = fake_host::clean_source_calls();
  g_retval.store(-1);  // a stale verdict must not leak into the request
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  double start = test_clock::now_ms();
  EXPECT_EQ(dispatcher.dispatch(), 0);
  double took = test_clock::now_ms() - start;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), request.expected_log);
  EXPECT_TRUE(fake_host::replies().empty());
  EXPECT_EQ(took, kEndPauseMs) << "only the end pause: no pause or wait of its own";
  EXPECT_EQ(fake_host::get_params_calls(), fetched_before + 1);
  EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
  EXPECT_EQ(btn_cb_pass(nullptr), -1) << "the semaphore is closed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    , DispatcherFrame,
    ::testing::Combine(::testing::ValuesIn(kDispatchers), ::testing::ValuesIn(kRoutesNothing)),
    [](const ::testing::TestParamInfo<std::tuple<dispatcher_case, lifecycle_case>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// On the machine's clock, to show the real pause works; generous bounds,
// for a loaded machine.
TEST(FrameRealClock, RequestEndPause) {
  TEST_CLOCK_NEEDS_THE_REAL_CLOCK();
  fake_host::set_request(2, {"WIFI", "State"});
  int released_before = fake_host::clean_source_calls();
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wcntest(1), 0);
  double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
  EXPECT_GE(took, kEndPauseMs);
  EXPECT_LT(took, kEndPauseMs + 5000);
}

// Version 2 selects no driver: the invalid-version reply, then the wait
// sees the wanted mode already on and the success reply comes at once. No
// worker is started, so the flags stay as they were.
TEST(InvalidVersion, ModeAlreadyOnRepliesSuccessWithoutWaiting) {
  ASSERT_TRUE(test_clock::start());
  struct row {
    const char* verb;
    const char* argument;
    int normal, test_mode;
    const char* success;
  };
  // clang-format off
  const row rows[] = {
    {"on",       nullptr, 1, 0, "WIFI on success!\n"},
    {"testmode", "on",    0, 1, "wifi testmode on success!\n"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.verb);
    g_wifi_normal_en.store(r.normal);
    g_wifi_testmode_en.store(r.test_mode);
    std::vector<std::string> words = {"WIFI", r.verb};
    if (r.argument != nullptr) words.emplace_back(r.argument);
    fake_host::set_request(static_cast<int>(words.size()), words);
    fake_host::clear_replies();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    double start = test_clock::now_ms();
    EXPECT_EQ(wcntest(2), 0);
    double took = test_clock::now_ms() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake_host::replies(),
              (std::vector<std::string>{"Invalid version args!\n", r.success}));
    EXPECT_EQ(took, kEndPauseMs) << "the wait must see the flag at its first test";
    EXPECT_EQ(g_wifi_normal_en.load(), r.normal);
    EXPECT_EQ(g_wifi_testmode_en.load(), r.test_mode);
  }
}

TEST(Callbacks, SetTheVerdictLastOneWins) {
  btn_cb_fail(nullptr);
  EXPECT_EQ(g_retval.load(), -1);
  btn_cb_pass(nullptr);
  EXPECT_EQ(g_retval.load(), 0);
  btn_cb_fail(nullptr);
  EXPECT_EQ(g_retval.load(), -1);
}

TEST(Callbacks, PostingBetweenRequestsIsRefusedNotUndefined) {
  EXPECT_EQ(btn_cb_pass(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// During an open request each press posts the request semaphore exactly
// once, and the last press is the verdict the request returns. The presses
// come from inside the request, through the frame every dispatcher runs.
struct press_case {
  const char* name;
  std::vector<int (*)(mmi_button*)> presses;
  int verdict;
};

// clang-format off
const press_case kPressCases[] = {
  {"fail then pass", {btn_cb_fail, btn_cb_pass}, 0},
  {"pass then fail", {btn_cb_pass, btn_cb_fail}, -1},
};
// clang-format on

const press_case* g_press_case = nullptr;
std::vector<int> g_press_results;
std::vector<int> g_sem_values;  // before the first press and after each

void press_during_request(const request_params*, int) {
  int value = -1;
  sem_getvalue(&g_sem, &value);
  g_sem_values.push_back(value);
  for (int (*press)(mmi_button*) : g_press_case->presses) {
    g_press_results.push_back(press(nullptr));
    sem_getvalue(&g_sem, &value);
    g_sem_values.push_back(value);
  }
}

TEST(Callbacks, EachPressPostsOnceDuringARequest) {
  fake_host::set_request(2, {"WIFI", "press"});
  for (const press_case& c : kPressCases) {
    SCOPED_TRACE(c.name);
    g_press_case = &c;
    g_press_results.clear();
    g_sem_values.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_request(press_during_request, 1), c.verdict);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_press_results, std::vector<int>(c.presses.size(), 0));
    EXPECT_EQ(g_sem_values, (std::vector<int>{0, 1, 2}))
        << "opened at 0 every request, one post per press";
  }
}

// A press in the pause after the semaphore is closed is refused (-1,
// EINVAL) but its verdict stands: the request returns it. The requester's
// last press decides, even one that comes after the verb has ended.
struct late_press_case {
  const char* name;
  int verb_verdict;  // what the verb left
  int (*press)(mmi_button*);
  int verdict;
};

// clang-format off
const late_press_case kLatePresses[] = {
  {"fail overrules a pass", 0,  btn_cb_fail, -1},
  {"pass overrules a fail", -1, btn_cb_pass, 0},
};
// clang-format on

std::atomic<bool> g_routed{false};
std::atomic<int> g_verb_verdict{0};

void verb_that_ends(const request_params*, int) {
  g_retval.store(g_verb_verdict.load());
  g_routed.store(true);
}

TEST(Callbacks, PressInTheClosingPauseStillSetsTheVerdict) {
  ASSERT_TRUE(test_clock::start());
  fake_host::set_request(2, {"WIFI", "verb"});
  for (const late_press_case& c : kLatePresses) {
    // The verb takes no time, so the pause starts with the request: a press
    // at its first instant and one in its last millisecond.
    for (int press_at_ms : {0, 499}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << press_at_ms << " ms into the pause");
      g_routed.store(false);
      g_verb_verdict.store(c.verb_verdict);
      bool routed_at_press = false;
      int press_result = 0;
      int press_errno = 0;
      int released_at_press = 0;
      int verdict = 0;
      int released_before = fake_host::clean_source_calls();
      double start = test_clock::now_ms();
      double pressed_at = -1;
      {
        test_clock::at_time presser(press_at_ms, [&] {
          pressed_at = test_clock::now_ms() - start;
          routed_at_press = g_routed.load();
          released_at_press = fake_host::clean_source_calls();
          errno = 0;
          press_result = c.press(nullptr);
          press_errno = errno;
        });
        testing::internal::CaptureStderr();
        verdict = run_request(verb_that_ends, 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(test_clock::now_ms() - start, kEndPauseMs);
      }
      EXPECT_EQ(pressed_at, press_at_ms);
      EXPECT_TRUE(routed_at_press) << "the press must come after the verb";
      EXPECT_EQ(released_at_press, released_before) << "the press must land before the release";
      EXPECT_EQ(press_result, -1) << "the semaphore is closed in the pause";
      EXPECT_EQ(press_errno, EINVAL);
      EXPECT_EQ(verdict, c.verdict);
    }
  }
}

// The callbacks post from many threads while requests open and close the
// semaphore; under the sanitizers any unguarded overlap is reported. On the
// machine's clock: the simulated one would run the threads one at a time.
TEST(Callbacks, ConcurrentPostsAcrossRequestsAreSafe) {
  TEST_CLOCK_NEEDS_THE_REAL_CLOCK();
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::vector<std::thread> posters;
  posters.reserve(4);
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      while (!stop.load()) {
        int result = (t % 2 == 0) ? btn_cb_pass(nullptr) : btn_cb_fail(nullptr);
        (result == 0 ? accepted : result == -1 ? refused : other).fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // "nst on" keeps the request open for its 1 s tool pause.
  fake_host::set_request(3, {"WIFI", "nst", "on"});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) wcntest(1);
  testing::internal::GetCapturedStderr();
  stop.store(true);
  for (std::thread& poster : posters) poster.join();
  EXPECT_GT(accepted.load(), 0) << "posts during a request are taken";
  EXPECT_GT(refused.load(), 0) << "posts between requests are refused";
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
