// Scenario knobs: each one changes what the tools do, from the knob file
// and from its environment override.
#include "sim/knobs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/phone.h"

namespace {

using simtest::test_phone;
using std::chrono::steady_clock;

const char kPronto[] = "insmod system/lib/modules/wlan.ko";

// The stamps calls.log holds, in order.
std::vector<double> stamps(const test_phone& phone) {
  std::vector<double> found;
  for (const std::string& line : phone.calls())
    found.push_back(std::stod(line.substr(0, line.find(' '))));
  return found;
}

// A delay is spent on the clock the tool is given: on a clock served here,
// exactly as long as the knob says, and only by the calls it names.
TEST(SimKnobs, DelayPerToolAndPerCommandPrefix) {
  test_phone phone({"delay.insmod=1000", "delay.iwpriv.slow=3s@wlan0 ftm 1"});
  simtest::served_clock clock;
  const double start = clock.now_ms();
  EXPECT_EQ(phone.sh(kPronto, clock.env()).status, 0);
  EXPECT_EQ(clock.sleeps_ms(), std::vector<long long>{1000});
  EXPECT_EQ(phone.get("mod.wlan.file"), "system/lib/modules/wlan.ko");  // delayed, then done
  EXPECT_EQ(phone.sh("rmmod wlan", clock.env()).status, 0);
  EXPECT_EQ(phone.sh("insmod system/lib/modules/wlan.ko con_mode=5", clock.env()).status, 0);
  EXPECT_EQ(phone.sh("iwpriv wlan0 ftm 1", clock.env()).status, 0);
  EXPECT_EQ(phone.sh("iwpriv wlan0 ftm 0", clock.env()).status, 0);
  // Every insmod waits; of iwpriv, only the line the prefix names.
  EXPECT_EQ(clock.sleeps_ms(), (std::vector<long long>{1000, 1000, 3000}));
  EXPECT_EQ(phone.get("wcn.ftm"), "0");
  // Each call is stamped as it starts, before its delay.
  EXPECT_EQ(stamps(phone),
            (std::vector<double>{start, start + 1000, start + 1000, start + 2000, start + 5000}));
}

// Without a clock to spend it on, the delay is a real sleep of the machine.
TEST(SimKnobs, DelayWithoutAClockSleepsOnTheMachinesClock) {
  test_phone phone({"delay.insmod=1000"});
  const auto t0 = steady_clock::now();
  phone.ok(kPronto);
  EXPECT_GE(std::chrono::duration<double>(steady_clock::now() - t0).count(), 1.0);  // never shorter
  EXPECT_EQ(phone.get("mod.wlan.file"), "system/lib/modules/wlan.ko");
}

TEST(SimKnobs, HugeDelayModelsAHangingTool) {
  test_phone phone({"delay.iwlist=1h"});
  simtest::served_clock clock(/*hold_ms=*/60LL * 1000);  // a minute or more: never answered
  int pid = phone.start("iwlist wlan0 scan", clock.env());
  EXPECT_TRUE(clock.wait_for_sleeps(1, 60)) << "the tool never slept";
  EXPECT_EQ(clock.sleeps_ms(), std::vector<long long>{3600LL * 1000});
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the tool returned";
  // Other tools are not held up by the hanging one: its sleep holds no lock.
  EXPECT_EQ(phone.sh(kPronto, clock.env()).status, 0);
  EXPECT_EQ(phone.get("mod.wlan.file"), "system/lib/modules/wlan.ko");
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the tool returned";
  ::kill(-pid, SIGKILL);  // the shell and the sleeping tool both
  ::waitpid(pid, &status, 0);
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
  EXPECT_EQ(scan_out({"output.iwlist=huge:2M"}).size(), 2U * 1024 * 1024);
  EXPECT_EQ(scan_out({"output.iwlist=text:12\\n"}), "12\n");

  std::string percent = scan_out({"output.iwlist=percent"});
  for (const char* conv : {"%s", "%n", "%d", "%%", "100%\n"})
    EXPECT_NE(percent.find(conv), std::string::npos) << conv;

  std::string longline = scan_out({"output.iwlist=long:2500"});
  ASSERT_EQ(longline.size(), 2501U);
  EXPECT_EQ(longline.find('\n'), 2500U);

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

// Every numeric knob has a bound, and a number past it, however many digits
// it has, is refused: stored, it would have wrapped round (a delay of
// 99999999999999999999h came out as no delay at all, fail=4294967297 as 1).
// Refused when set, and at a tool call that meets it in the environment,
// before any effect; the largest value taken is taken.
struct bounded_knob {
  const char* knob;  // KEY=VALUE
  const char* why;   // the refusal's reason; nullptr: taken
};

void PrintTo(const bounded_knob& c, std::ostream* os) { *os << c.knob; }

class SimKnobBounds : public ::testing::TestWithParam<bounded_knob> {};

TEST_P(SimKnobBounds, AreHeldWhenSetAndWhenRead) {
  const std::string knob = GetParam().knob;
  test_phone phone;
  const simtest::shell_result set = phone.sh("phone-sim knob . '" + knob + "'");
  const std::string key = knob.substr(0, knob.find('='));
  if (GetParam().why == nullptr) {
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(sim::load_knobs(phone.dir()).get(key), knob.substr(key.size() + 1));
    return;
  }
  const simtest::shell_result call =
      phone.sh(kPronto, {{sim::env_name_for_knob(key), knob.substr(key.size() + 1)}});
  const std::string refusal = "phone-sim: bad knob " + knob + ": " + GetParam().why + "\n";
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err, refusal);
  EXPECT_FALSE(sim::load_knobs(phone.dir()).has(key)) << "stored anyway";
  EXPECT_EQ(call.status, 2);
  EXPECT_EQ(call.err, refusal);
  EXPECT_FALSE(phone.state().has("mod.wlan.file")) << "the call had its effect";
}

constexpr char kDelay[] = "a delay is milliseconds, or N s / N h, at most 24 h";
constexpr char kFail[] = "a failure is an exit status from 1 to 255, or on";
constexpr char kHuge[] = "huge: takes a size in bytes (suffix K or M), at most 1048576M";
constexpr char kLong[] = "long: takes a length (suffix K or M), at most 16M";
constexpr char kApsCount[] = "a count from 0 to 10000";
constexpr char kAssocAfter[] = "a count from 0 to 1000000, or never";
constexpr char kPackets[] = "a packet count from 0 to 1000000000";
constexpr char kRefusedJoins[] = "a count from 0 to 1000";

// clang-format off
INSTANTIATE_TEST_SUITE_P(, SimKnobBounds, ::testing::Values(
  bounded_knob{"delay.insmod=99999999999999999999h",        kDelay},
  bounded_knob{"delay.insmod=2562047788015216h",            kDelay},   // wraps round in ms
  bounded_knob{"delay.insmod=99999999999999999999",         kDelay},
  bounded_knob{"delay.insmod=25h",                          kDelay},
  bounded_knob{"delay.insmod=86400001",                     kDelay},
  bounded_knob{"delay.insmod=24h",                          nullptr},
  bounded_knob{"delay.iwpriv=86400000@wlan0 ftm 1",         nullptr},
  bounded_knob{"delay.iwpriv=86401s@wlan0 ftm 1",           kDelay},
  bounded_knob{"fail.insmod=4294967297",                    kFail},    // 1 as a 32-bit number
  bounded_knob{"fail.insmod=256",                           kFail},
  bounded_knob{"fail.insmod=255",                           nullptr},
  bounded_knob{"output.iwlist=huge:99999999999999999999M",  kHuge},
  bounded_knob{"output.iwlist=huge:17592186044416M",        kHuge},    // 2^64 bytes: 0 when wrapped
  bounded_knob{"output.iwlist=huge:1048577M",               kHuge},
  bounded_knob{"output.iwlist=huge:1099511627777",          kHuge},
  bounded_knob{"output.iwlist=huge:1048576M",               nullptr},
  bounded_knob{"output.iwlist=huge:1099511627776",          nullptr},
  bounded_knob{"output.iwlist=long:99999999999999999999",   kLong},
  bounded_knob{"output.iwlist=long:16385K",                 kLong},
  bounded_knob{"output.iwlist=long:16M",                    nullptr},
  bounded_knob{"output.iwlist=text:\\xZZ",                  "\\x takes two hex digits"},
  bounded_knob{"output.iwlist=text:\\x4",                   "\\x takes two hex digits"},
  bounded_knob{"aps.count=99999999999999999999",            kApsCount},
  bounded_knob{"aps.count=10001",                           kApsCount},
  bounded_knob{"aps.count=2K",                              kApsCount},  // read as 0 before
  bounded_knob{"aps.count=10000",                           nullptr},
  bounded_knob{"assoc.after=18446744073709551617",          kAssocAfter},
  bounded_knob{"assoc.after=1000001",                       kAssocAfter},
  bounded_knob{"assoc.after=1000000",                       nullptr},
  bounded_knob{"assoc.refuse=1001",                         kRefusedJoins},
  bounded_knob{"assoc.refuse=-1",                           kRefusedJoins},
  bounded_knob{"assoc.refuse=1000",                         nullptr},
  bounded_knob{"rx.good=1000000001",                        kPackets},
  bounded_knob{"rx.errors=-1",                              kPackets},
  bounded_knob{"rx.errors=1000000000",                      nullptr}),
  [](const auto& info) {
    std::string name = info.param.knob;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  });
// clang-format on

TEST(SimKnobs, KnobCommandSetsListsAndRemoves) {
  test_phone phone;
  phone.ok("phone-sim knob . assoc.after=4 'aps=A,B'");
  EXPECT_EQ(phone.sh("phone-sim knob .").out, "aps=A,B\nassoc.after=4\n");
  phone.ok("phone-sim knob . -aps");
  EXPECT_EQ(phone.sh("phone-sim knob .").out, "assoc.after=4\n");
}

}  // namespace
