// Our host library (libmmi.so) in process: loading, the request record, the
// configuration store and the reply channel, as the module relies on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/libmmi.h"
#include "host/mmi.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Context handed to the sink. Each test keeps one on its stack, so the test must unset the sink
// before the struct goes out of scope, or a later reply would be written through a dangling
// pointer.
struct collected {
  std::vector<std::string> replies;
};

// No lock of its own: the host calls a sink with one reply at a time.
void collect(const char* text, std::size_t length, void* context) {
  // The text is copied by pointer and length, so the reply need not outlive the call, and an empty
  // reply still adds an element.
  static_cast<collected*>(context)->replies.emplace_back(text, length);
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
// function that returns one. The function can therefore hand back null, and a caller that goes on
// to use the module checks it first.
mmi_module* load_fake() {
  std::string error;
  mmi_module* module = libmmi::load_module(FAKE_MODULE_PATH, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

TEST(HostLibrary, LoadReturnsWhatTheLibraryRegistered) {
  mmi_module* module = load_fake();
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(libmmi::module_name(module), "WIFI");
  EXPECT_NE(libmmi::module_entry(module), nullptr);
  EXPECT_STREQ(mmi_config::get_config_domain_name(module), "WIFI");
  // A second load runs no initialiser; it still finds the same module.
  EXPECT_EQ(load_fake(), module);
}

TEST(HostLibrary, LoadFailuresSayWhy) {
  std::string error;
  EXPECT_EQ(libmmi::load_module("/nonexistent/mmi_wifi.so", &error), nullptr);
  EXPECT_THAT(error, HasSubstr("cannot load module"));
  // The reason must stay on one line, even where it carries text from the loader.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(libmmi::load_module(SILENT_MODULE_PATH, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("module registered nothing"));
}

TEST(HostLibrary, RequestRecordStartsWithTheModuleName) {
  mmi_module* module = load_fake();
  ASSERT_NE(module, nullptr);
  // Four words give a count of 5: the module name takes index 0, so the words sit at 1 to 4, and a
  // null pointer follows at index 5.
  libmmi::set_request(module, {"tx", "11n", "36", "ht20"});
  request_params* params = module->get_params();
  ASSERT_EQ(params->count, 5);
  EXPECT_STREQ(params->values[0], "WIFI");
  EXPECT_STREQ(params->values[1], "tx");
  EXPECT_STREQ(params->values[4], "ht20");
  EXPECT_EQ(params->values[5], nullptr);

  const char* verb = params->values[1];
  EXPECT_EQ(module->get_params()->values[1], verb);  // stable within a request

  libmmi::set_request(module, {});
  EXPECT_EQ(module->get_params()->count, 1);
  // The calls counted are the one that filled params, the one in the verb check and the one just
  // above. The second set_request does not restart the count, and another get_params call added to
  // this test changes the number.
  EXPECT_EQ(libmmi::get_params_calls(module), 3);
  EXPECT_EQ(module->clean_source(), 0);
  EXPECT_EQ(libmmi::clean_source_calls(module), 1);
}

TEST(HostLibrary, RunModeDefaultsToZero) {
  mmi_module* module = load_fake();
  ASSERT_NE(module, nullptr);
  // The default has to be read before set_run_mode replaces it.
  EXPECT_EQ(module->get_run_mode(), 0);
  libmmi::set_run_mode(module, 1);
  EXPECT_EQ(module->get_run_mode(), 1);
}

TEST(HostLibrary, ConfigValuesPerDomain) {
  libmmi::set_config("WIFI", "wifi_power_type", "CLPC");
  libmmi::set_config("OTHER", "wifi_power_type", "OLPC");
  // The pointer is kept on purpose: it is compared again after another key is set. Once
  // clear_config has run it is not looked at again.
  const char* value = mmi_config::query_config_value("WIFI", "wifi_power_type");
  EXPECT_STREQ(value, "CLPC");
  libmmi::set_config("WIFI", "wifi_11g_power", "12");
  EXPECT_STREQ(value, "CLPC");  // another key leaves a value handed out in place
  EXPECT_STREQ(mmi_config::query_config_value("OTHER", "wifi_power_type"), "OLPC");
  EXPECT_EQ(mmi_config::query_config_value("WIFI", "wifi_power_type_5G"), nullptr);
  EXPECT_EQ(mmi_config::query_config_value("NONE", "wifi_power_type"), nullptr);
  libmmi::clear_config();
  EXPECT_EQ(mmi_config::query_config_value("WIFI", "wifi_power_type"), nullptr);
}

// Which keys the module asked for, per domain, so that a host can name a
// key given that nothing read; setting a key again starts it unread.
TEST(HostLibrary, ConfigRecordsWhichKeysWereAskedFor) {
  // The store is reached without a module and is shared by the whole process, so the test empties
  // it first and again at its end.
  libmmi::clear_config();
  libmmi::set_config("WIFI", "asked", "1");
  libmmi::set_config("WIFI", "never", "1");
  libmmi::set_config("OTHER", "asked", "1");
  EXPECT_FALSE(libmmi::config_key_read("WIFI", "asked"));
  EXPECT_STREQ(mmi_config::query_config_value("WIFI", "asked"), "1");
  EXPECT_EQ(mmi_config::query_config_value("WIFI", "absent"), nullptr);
  EXPECT_TRUE(libmmi::config_key_read("WIFI", "asked"));
  EXPECT_FALSE(libmmi::config_key_read("WIFI", "never"));
  EXPECT_FALSE(libmmi::config_key_read("OTHER", "asked"));
  // This key was queried above but never set: a query that finds nothing leaves no mark.
  EXPECT_FALSE(libmmi::config_key_read("WIFI", "absent"));
  libmmi::set_config("WIFI", "asked", "2");
  EXPECT_FALSE(libmmi::config_key_read("WIFI", "asked"));
  libmmi::clear_config();
}

TEST(HostLibrary, RepliesAreFormattedWholeAndInOrder) {
  mmi_module* module = load_fake();
  ASSERT_NE(module, nullptr);
  collected sink;
  libmmi::set_reply_sink(collect, &sink);
  // With the prefix "7:" and the line feed the reply is 5003 characters long, so formatting into a
  // small fixed buffer would show as a cut string.
  std::string long_text(5000, 'y');
  module->send_reply("%s", "100%");
  module->send_reply("%d:%s\n", 7, long_text.c_str());
  module->send_reply("%s", "");
  // With no sink set, send_reply must still be callable. The reply after this line goes nowhere,
  // which is why the list below holds three entries.
  libmmi::set_reply_sink(nullptr, nullptr);
  module->send_reply("dropped");
  EXPECT_THAT(sink.replies, ElementsAre("100%", "7:" + long_text + "\n", ""));
}

TEST(HostLibrary, RepliesFromSeveralThreadsStayWhole) {
  mmi_module* module = load_fake();
  ASSERT_NE(module, nullptr);
  collected sink;
  libmmi::set_reply_sink(collect, &sink);
  constexpr int kThreads = 4;
  constexpr int kReplies = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([module, t] {
      for (int i = 0; i < kReplies; ++i)
        module->send_reply("%d %d %s|", t, i,
                           std::string(600 + i, static_cast<char>('a' + t)).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  libmmi::set_reply_sink(nullptr, nullptr);
  ASSERT_EQ(sink.replies.size(), static_cast<std::size_t>(kThreads * kReplies));
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : sink.replies) {
    int t = -1;
    int i = -1;
    // The numbers read are checked below, by the whole text they make.
    // NOLINTNEXTLINE(cert-err34-c)
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &t, &i), 2) << text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's replies in its own order
    std::string prefix = std::to_string(t) + " " + std::to_string(i) + " ";
    EXPECT_EQ(text, prefix + std::string(600 + i, static_cast<char>('a' + t)) + "|");
  }
}

}  // namespace
