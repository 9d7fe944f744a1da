// Registration, the entry's configuration and run-mode handling, the
// request lifecycle, and the button callbacks with their semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "module/internal.h"
#include "module/mmi_wifi.h"
#include "tests/module/fake_host.h"

namespace {

using clock_type = std::chrono::steady_clock;

double elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - since).count();
}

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
  auto start = clock_type::now();
  EXPECT_EQ(wifi_main(g_module), -1);
  EXPECT_LT(elapsed_ms(start), 400) << "declining must not pause";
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
  for (const lifecycle_case& c : kLifecycleCases) {
    SCOPED_TRACE(c.name);
    fake_host::set_request(c.count, c.values);
    fake_host::clear_replies();
    int released_before = fake_host::clean_source_calls();
    g_retval.store(-1);  // a stale verdict must not leak into the request
    testing::internal::CaptureStderr();
    auto start = clock_type::now();
    EXPECT_EQ(wcntest(1), 0);
    double took = elapsed_ms(start);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected_log);
    EXPECT_GE(took, 495);
    EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
    EXPECT_TRUE(fake_host::replies().empty());
  }
}

TEST(Lifecycle, EveryDispatcherRunsTheSameFrame) {
  for (int (*dispatcher)() : {+[] { return bcmtest(); }, +[] { return athtest(); },
                              +[] { return wcntest(7); }}) {
    fake_host::set_request(2, {"WIFI", "foo"});
    int released_before = fake_host::clean_source_calls();
    testing::internal::CaptureStderr();
    auto start = clock_type::now();
    EXPECT_EQ(dispatcher(), 0);
    EXPECT_GE(elapsed_ms(start), 495);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WIFI\nfoo\n");
    EXPECT_EQ(fake_host::clean_source_calls(), released_before + 1);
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

// The callbacks post from many threads while requests open and close the
// semaphore; under the sanitizers any unguarded overlap is reported.
TEST(Callbacks, ConcurrentPostsAcrossRequestsAreSafe) {
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, refused{0}, other{0};
  std::vector<std::thread> posters;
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
