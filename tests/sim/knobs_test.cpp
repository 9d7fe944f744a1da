// Scenario knobs: each one changes what the tools do, from the knob file
// and from its environment override.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/sim/phone.h"

namespace {

using simtest::test_phone;
using std::chrono::steady_clock;

const char kPronto[] = "insmod system/lib/modules/wlan.ko";

double seconds_for(const test_phone& phone, const std::string& line,
                   const simtest::env_vars& env = {}) {
  auto t0 = steady_clock::now();
  phone.sh(line, env);
  return std::chrono::duration<double>(steady_clock::now() - t0).count();
}

TEST(SimKnobs, DelayPerToolAndPerCommandPrefix) {
  test_phone phone({"delay.insmod=1000", "delay.iwpriv.slow=1s@wlan0 ftm 1"});
  EXPECT_GE(seconds_for(phone, kPronto), 1.0);
  EXPECT_EQ(phone.get("mod.wlan.file"), "system/lib/modules/wlan.ko");  // delayed, then done
  phone.ok("rmmod wlan");
  phone.ok("insmod system/lib/modules/wlan.ko con_mode=5");
  EXPECT_GE(seconds_for(phone, "iwpriv wlan0 ftm 1"), 1.0);
  // Only the matching command line waits (a loose bound: it would take 1 s).
  EXPECT_LT(seconds_for(phone, "iwpriv wlan0 ftm 0"), 0.9);
}

TEST(SimKnobs, HugeDelayModelsAHangingTool) {
  test_phone phone({"delay.iwlist=1h"});
  int pid = phone.start("iwlist wlan0 scan");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the tool returned";
  ::kill(-pid, SIGKILL);  // the shell and the sleeping tool both
  ::waitpid(pid, &status, 0);
  // Other tools are not held up by the hanging one: its sleep holds no lock.
  EXPECT_LT(seconds_for(phone, kPronto), 5.0);
  EXPECT_EQ(phone.get("mod.wlan.file"), "system/lib/modules/wlan.ko");
}

TEST(SimKnobs, MissingToolAnswersAsTheShellDoes) {
  test_phone phone({"missing.iwlist=1"});
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  simtest::shell_result r = phone.sh("iwlist wlan0 scan");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "sh: 1: iwlist: not found\n");
  EXPECT_EQ(r.out, "");
  // With only iwlist missing, the count still reads 0.
  EXPECT_EQ(phone.sh("iwlist wlan0 scan | grep -c ESSID").out, "0\n");

  test_phone no_grep({"missing.grep=on"});
  no_grep.ok(kPronto);
  no_grep.ok("ifconfig wlan0 up");
  r = no_grep.sh("iwlist wlan0 scan | grep -c ESSID");
  EXPECT_EQ(r.out, "");  // nothing at all to capture
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "sh: 1: grep: not found\n");
  // Without the knob the stand-in hands over to the machine's grep.
  test_phone with_grep;
  with_grep.ok(kPronto);
  with_grep.ok("ifconfig wlan0 up");
  EXPECT_EQ(with_grep.sh("iwlist wlan0 scan | grep -c ESSID").out, "6\n");
}

TEST(SimKnobs, FailingToolFailsWithoutEffect) {
  test_phone phone({"fail.insmod=3", "fail.iwpriv=1@wlan0 ftm"});
  simtest::shell_result r = phone.sh(kPronto);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "insmod: simulated failure\n");
  EXPECT_FALSE(phone.state().has("mod.wlan.file"));

  phone.ok("phone-sim knob . -fail.insmod");
  phone.ok("insmod system/lib/modules/wlan.ko con_mode=5");
  EXPECT_EQ(phone.sh("iwpriv wlan0 ftm 1").status, 1);
  EXPECT_FALSE(phone.state().has("wcn.ftm"));
  // The rule's prefix spares the other commands (they reach the driver: no test switch).
  EXPECT_NE(phone.sh("iwpriv wlan0 tx 1").err.find("Operation not permitted"), std::string::npos);
}

std::string scan_out(const std::vector<std::string>& knobs) {
  test_phone phone(knobs);
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  return phone.sh("iwlist wlan0 scan").out;
}

TEST(SimKnobs, OutputOverrides) {
  EXPECT_EQ(scan_out({"output.iwlist=huge:2M"}).size(), 2u * 1024 * 1024);
  EXPECT_EQ(scan_out({"output.iwlist=text:12\\n"}), "12\n");

  std::string percent = scan_out({"output.iwlist=percent"});
  for (const char* conv : {"%s", "%n", "%d", "%%", "100%\n"})
    EXPECT_NE(percent.find(conv), std::string::npos) << conv;

  std::string longline = scan_out({"output.iwlist=long:2500"});
  ASSERT_EQ(longline.size(), 2501u);
  EXPECT_EQ(longline.find('\n'), 2500u);

  std::string nul = scan_out({"output.iwlist=nul"});
  EXPECT_NE(nul.find('\0'), std::string::npos);
  EXPECT_EQ(nul.back(), '\n');

  std::string last = scan_out({"output.iwlist=nonewline"});
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back(), '\n');

  test_phone phone({"output.iwpriv=file:report.txt@wlan0 get_rxpktcnt"});
  ASSERT_TRUE(sim::write_file_atomic(phone.dir() + "/report.txt", "rx 5% %s\n"));
  phone.ok("insmod system/lib/modules/wlan.ko con_mode=5");
  phone.ok("iwpriv wlan0 ftm 1");
  EXPECT_EQ(phone.sh("iwpriv wlan0 get_rxpktcnt").out, "rx 5% %s\n");
  // Only the matching command's output is replaced, and the effects stay.
  EXPECT_EQ(phone.sh("iwpriv wlan0").out.substr(0, 10), "wlan0     ");
  EXPECT_EQ(phone.get("wcn.ftm"), "1");
}

TEST(SimKnobs, HugeOutputEndsWhenTheReaderStops) {
  test_phone phone({"output.iwlist=huge:1024M"});
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  // Default SIGPIPE: the writer dies of it. Ignored SIGPIPE: the write error ends it.
  simtest::shell_result r =
      phone.sh("(iwlist wlan0 scan; echo status $? >&2) | head -c 100 >/dev/null");
  EXPECT_EQ(r.err, "status 141\n");
  r = phone.sh("trap '' PIPE; (iwlist wlan0 scan; echo status $? >&2) | head -c 100 >/dev/null");
  EXPECT_EQ(r.err, "status 1\n");
}

TEST(SimKnobs, EnvironmentOverridesTheKnobFile) {
  test_phone phone({"aps.count=5", "essid.echo=off"});
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  EXPECT_EQ(phone.sh("iwlist wlan0 scan | grep -c ESSID").out, "5\n");
  EXPECT_EQ(phone.sh("iwlist wlan0 scan | grep -c ESSID", {{"MMI_SIM_APS_COUNT", "150"}}).out,
            "150\n");
  phone.ok("iwconfig wlan0 essid 'Elsewhere'");
  EXPECT_NE(
      phone.sh("iwconfig wlan0", {{"MMI_SIM_ESSID_ECHO", "on"}}).out.find("ESSID:\"Elsewhere\""),
      std::string::npos);
  EXPECT_EQ(phone.sh("iwpriv wlan0 SETBAND 1", {{"MMI_SIM_MISSING_IWPRIV", "1"}}).status, 127);
}

TEST(SimKnobs, BadKnobsAreRefusedLoudly) {
  test_phone phone;
  for (const char* bad : {"delay.insmod=soon", "fail.insmod=0", "output.nosuchtool=percent",
                          "colour=blue", "Chip=bcm", "chip=other", "aps.count=many"}) {
    simtest::shell_result r = phone.sh(std::string("phone-sim knob . '") + bad + "'");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("bad knob"), std::string::npos) << bad << ": " << r.err;
  }
  // A bad value that reaches a tool (written by hand) stops it before any effect.
  ASSERT_TRUE(sim::write_file_atomic(sim::knob_file(phone.dir()), "delay.insmod=soon\n"));
  simtest::shell_result r = phone.sh(kPronto);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad knob delay.insmod=soon"), std::string::npos);
  EXPECT_FALSE(phone.state().has("mod.wlan.file"));
}

TEST(SimKnobs, KnobCommandSetsListsAndRemoves) {
  test_phone phone;
  phone.ok("phone-sim knob . assoc.after=4 'aps=A,B'");
  EXPECT_EQ(phone.sh("phone-sim knob .").out, "aps=A,B\nassoc.after=4\n");
  phone.ok("phone-sim knob . -aps");
  EXPECT_EQ(phone.sh("phone-sim knob .").out, "assoc.after=4\n");
}

}  // namespace
