// start_session moves the calling process onto a simulated phone. Each
// test runs in a process of its own, so each may start one session.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sim/session.h"
#include "tests/sim/phone.h"

namespace {

std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

sim::Kv state_of(const std::string& dir) {
  std::string text;
  sim::read_file(sim::state_file(dir), &text);
  return sim::Kv::parse(text);
}

TEST(SimSession, FreshPhoneInTmpdirWithToolsFirstOnPath) {
  simtest::Phone scratch;  // only for a private TMPDIR that is cleaned up
  ::setenv("TMPDIR", scratch.dir().c_str(), 1);
  std::string dir, error;
  ASSERT_TRUE(sim::start_session("", simtest::tools_dir(), {"aps.count=3"}, &dir, &error)) << error;
  EXPECT_EQ(dir.rfind(scratch.dir() + "/mmi-sim-", 0), 0u) << dir;
  EXPECT_EQ(cwd(), dir);
  EXPECT_STREQ(std::getenv("MMI_SIM_STATE"), dir.c_str());
  char tools[PATH_MAX];
  ASSERT_NE(::realpath(simtest::tools_dir().c_str(), tools), nullptr);
  EXPECT_EQ(std::string(std::getenv("PATH")).rfind(dir + "/bin:" + tools + ":", 0), 0u) << std::getenv("PATH");

  // The module's lines work as on the phone: tools found on PATH, driver
  // paths relative to the working directory, knobs in force.
  EXPECT_EQ(std::system("insmod system/lib/modules/wlan.ko && ifconfig wlan0 up"), 0);
  EXPECT_EQ(state_of(dir).get("mod.wlan.file"), "system/lib/modules/wlan.ko");
  FILE* scan = ::popen("iwlist wlan0 scan | grep -c ESSID", "r");
  ASSERT_NE(scan, nullptr);
  char count[8] = {};
  ASSERT_NE(std::fgets(count, sizeof count, scan), nullptr);
  ::pclose(scan);
  EXPECT_STREQ(count, "3\n");
}

TEST(SimSession, ExistingPhoneIsKeptAsItIs) {
  simtest::Phone phone({"assoc.after=7"});
  phone.ok("insmod system/lib/modules/wlan.ko  con_mode=5");
  // As left by a build that has since gone away.
  const std::string grep = sim::bin_dir(phone.dir()) + "/grep";
  ASSERT_EQ(::unlink(grep.c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/phone-sim", grep.c_str()), 0);
  std::string dir, error;
  ASSERT_TRUE(sim::start_session(phone.dir(), simtest::tools_dir(), {"aps.count=2"}, &dir, &error)) << error;
  char real[PATH_MAX];
  ASSERT_NE(::realpath(phone.dir().c_str(), real), nullptr);
  EXPECT_EQ(dir, real);
  EXPECT_EQ(state_of(dir).get("mod.wlan.params"), "con_mode=5");
  std::string knobs;
  sim::read_file(sim::knob_file(dir), &knobs);
  EXPECT_EQ(knobs, "aps.count=2\nassoc.after=7\n");
  // The stand-in leads to these tools again.
  char tools[PATH_MAX], linked[PATH_MAX];
  ASSERT_NE(::realpath((simtest::tools_dir() + "/phone-sim").c_str(), tools), nullptr);
  ASSERT_NE(::realpath(grep.c_str(), linked), nullptr);
  EXPECT_STREQ(linked, tools);
}

TEST(SimSession, RefusesBadKnobsAndMissingTools) {
  simtest::Phone phone;
  std::string dir, error;
  EXPECT_FALSE(sim::start_session(phone.dir(), simtest::tools_dir(), {"delay.insmod=soon"}, &dir, &error));
  EXPECT_NE(error.find("delay.insmod=soon"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(sim::start_session(phone.dir(), phone.dir() + "/no-tools", {}, &dir, &error));
  EXPECT_NE(error.find("no simulated tools"), std::string::npos) << error;
}

TEST(SimSession, FirmwarePathWriteLandsInTheStateWhereTheMachineAllows) {
  simtest::Phone phone({"chip=bcm"});
  std::string dir, error;
  ASSERT_TRUE(sim::start_session(phone.dir(), simtest::tools_dir(), {}, &dir, &error)) << error;
  const bool observed = state_of(dir).get("session.firmware_view") == "1";
  if (::geteuid() != 0) {
    EXPECT_FALSE(observed);
  }
  if (!observed) {
    GTEST_SKIP() << "no private mount namespace here: only the command text can be checked";
  }

  // The Broadcom test-mode worker's steps, through the shell as the module runs them.
  ASSERT_EQ(std::system("ifconfig wlan0 down"), 0);
  ASSERT_EQ(std::system("echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > "
                        "/sys/module/bcmdhd/parameters/firmware_path"),
            0);
  ASSERT_EQ(std::system("ifconfig wlan0 up"), 0);
  std::string firmware;
  ASSERT_TRUE(sim::read_file(sim::firmware_file(dir), &firmware));
  EXPECT_EQ(firmware, "/system/etc/wifi/fw_bcmdhd_mfgtest.bin");
  EXPECT_EQ(state_of(dir).get("wl.firmware"), "/system/etc/wifi/fw_bcmdhd_mfgtest.bin");
  EXPECT_NE(phone.show().find("firmware path: /system/etc/wifi/fw_bcmdhd_mfgtest.bin  (writes observed"),
            std::string::npos)
      << phone.show();
}

}  // namespace
