// The simulated tools as the module's command lines drive them: each
// scenario is a list of shell lines with their expected status and output,
// then the driver state they must leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/phone.h"

namespace {

using simtest::test_phone;

// One shell line and the result it must give. The status is compared exactly, while both texts go
// through check_text, so err follows the same three-way convention as out and a short piece such
// as "File exists" may stand for a longer message.
struct shell_step {
  std::string line;
  int status;
  const char* out;  // nullptr: not checked; "": must be empty; else a substring
  const char* err;
};

// A driver state entry to check once the steps are done. An empty string differs from nullptr
// here: {"mod.wlan.params", ""} demands that the key exists with an empty value, as after a load
// without parameters. Keys that are not listed are not checked.
struct state_expectation {
  std::string key;
  const char* value;  // nullptr: the key must be absent
};

// A self-contained case for play. The knobs configure the simulated phone before its first step,
// the steps run in order on that one phone, and after describes what remains at the end.
struct scenario {
  std::string name;
  std::vector<std::string> knobs;
  std::vector<shell_step> steps;
  std::vector<state_expectation> after;
};

// The null test must come first, since the next line dereferences the pointer. The empty string
// needs its own branch as well: find("") succeeds at position 0 of any text, so a substring search
// would accept whatever the tool printed.
void check_text(const std::string& what, const char* expected, const std::string& actual) {
  if (expected == nullptr) return;
  if (*expected == '\0')
    EXPECT_EQ(actual, "") << what;
  else
    EXPECT_NE(actual.find(expected), std::string::npos)
        << what << ": wanted \"" << expected << "\" in\n"
        << actual;
}

// Runs each scenario on its own phone, so modules and settings from one cannot reach the next. The
// checks are EXPECTs, so a failed step does not stop the later ones; when several steps fail, the
// first failure usually explains those after it.
void play(const std::vector<scenario>& scenarios) {
  for (const scenario& s : scenarios) {
    // Failures in here and in check_text carry the source line of the shared helper, which is the
    // same for all tables. The trace adds the scenario name that tells them apart.
    SCOPED_TRACE(s.name);
    test_phone phone(s.knobs);
    for (const shell_step& step : s.steps) {
      simtest::shell_result r = phone.sh(step.line);
      EXPECT_EQ(r.status, step.status) << step.line << "\nstderr: " << r.err;
      check_text(step.line + " (stdout)", step.out, r.out);
      check_text(step.line + " (stderr)", step.err, r.err);
    }
    // The state is read once, after the last step. A value that is set and later removed within a
    // scenario therefore has to be checked through a step's output or status.
    sim::key_values state = phone.state();
    for (const state_expectation& e : s.after) {
      // The "<absent>" default in the other branch keeps a missing key from passing as an empty
      // value: with a plain get, an entry that expects "" might not notice that the key was never
      // written.
      if (e.value == nullptr)
        EXPECT_FALSE(state.has(e.key)) << e.key << " = " << state.get(e.key);
      else
        EXPECT_EQ(state.get(e.key, "<absent>"), e.value) << e.key;
    }
  }
}

// The path is relative, so the line works from the directory in which the phone's shell starts.
// SimModules shows the other side: after "cd /" the same command fails with "No such file or
// directory".
const char kPronto[] = "insmod system/lib/modules/wlan.ko";
// The shell splits on any run of blanks, so the module still receives the single parameter
// con_mode=5, and the call record lists the command with one blank. This load selects the test
// mode that the ftm commands need.
const char kProntoTest[] =
    "insmod system/lib/modules/wlan.ko  con_mode=5";  // two blanks, as the worker has it
// This file and the one in kAthCfg both register the module name cfg80211, so while one is loaded,
// inserting the other fails with "File exists".
const char kPrimaCfg[] = "insmod system/lib/modules/prima/cfg80211.ko";
const char kAthCfg[] = "insmod system/lib/modules/ath6kl/cfg80211.ko";
// Used as it stands this loads the driver in normal mode; the tests append " testmode=1" to get
// test mode. It goes in after kAthCfg, and while it is loaded cfg80211 counts as in use and cannot
// be removed.
const char kAthSdio[] = "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko";

// Modules are tracked by registered name, not by file name: prima_wlan.ko is removed with "rmmod
// wlan", but the Atheros driver only with "rmmod ath6kl_sdio". Dependencies set the order:
// cfg80211 goes in first and comes out last. In the "wlan alone" case the failed rmmod leaves
// ath6kl_sdio loaded with empty parameters, so the later load with testmode=1 meets "File exists"
// and athtestcmd stays refused.
TEST(SimModules, LoadAndUnloadLikeTheKernel) {
  // clang-format off
  play({
    {"pronto load registers wlan and a second load fails", {}, {
      {kPronto,             0, "", ""},
      {"ifconfig wlan0 up", 0, "", ""},
      {kPronto,             1, "", "insmod: ERROR: could not insert module system/lib/modules/wlan.ko: File exists\n"},
     }, {{"mod.wlan.file", "system/lib/modules/wlan.ko"}, {"mod.wlan.params", ""}, {"if.up", "1"}}},
    {"pronto test load with two blanks before its parameter", {}, {
      {kProntoTest,                0, "", ""},
      {"iwpriv wlan0 ftm 1",       0, "", ""},
     }, {{"mod.wlan.params", "con_mode=5"}, {"wcn.ftm", "1"}}},
    {"prima driver needs its cfg80211, which stays in use while wlan is loaded", {}, {
      {"insmod system/lib/modules/prima/prima_wlan.ko", 1, "", "could not insert module system/lib/modules/prima/prima_wlan.ko: Unknown symbol in module"},
      {kPrimaCfg,                                       0, "", ""},
      {"insmod system/lib/modules/prima/prima_wlan.ko con_mode=5", 0, "", ""},
      {"rmmod cfg80211", 1, "", "rmmod: ERROR: Module cfg80211 is in use by: wlan\n"},
      {"rmmod wlan",     0, "", ""},
      {"rmmod cfg80211", 0, "", ""},
      {"rmmod wlan",     1, "", "rmmod: ERROR: Module wlan is not currently loaded\n"},
     }, {{"mod.wlan.file", nullptr}, {"mod.cfg80211.file", nullptr}}},
    {"ath unload by the name the driver registers", {}, {
      {kAthCfg,                        0, "", ""},
      {std::string(kAthSdio) + " testmode=1", 0, "", ""},
      {"rmmod wlan",        1, "", "Module wlan is not currently loaded"},
      {"rmmod ath6kl_sdio", 0, "", ""},
      {"rmmod cfg80211",    0, "", ""},
     }, {{"mod.ath6kl_sdio.file", nullptr}, {"mod.cfg80211.file", nullptr}, {"if.up", nullptr}}},
    {"ath unload by wlan alone leaves the normal-mode driver, so test mode cannot load", {}, {
      {kAthCfg,                        0, "", ""},
      {kAthSdio,                       0, "", ""},
      {"rmmod wlan",                   1, "", "not currently loaded"},
      {"rmmod cfg80211",               1, "", "rmmod: ERROR: Module cfg80211 is in use by: ath6kl_sdio\n"},
      {std::string(kAthSdio) + " testmode=1", 1, "", "File exists"},
      {"athtestcmd -i wlan0 --tx sine", 1, "", "Operation not supported"},
     }, {{"mod.ath6kl_sdio.params", ""}, {"ath.tx", nullptr}}},
    {"a missing file, or a relative path from another directory", {}, {
      {"insmod system/lib/modules/nosuch.ko", 1, "", "insmod: ERROR: could not load module system/lib/modules/nosuch.ko: No such file or directory\n"},
      {std::string("cd / && ") + kPronto, 1, "", "No such file or directory"},
     }, {{"mod.wlan.file", nullptr}}},
    {"parameters the module does not take, and two files of one module name", {}, {
      {"insmod system/lib/modules/wlan.ko con_mode=five", 1, "", "Invalid parameters"},
      {"insmod system/lib/modules/wlan.ko testmode=1",    1, "", "Invalid parameters"},
      {kPrimaCfg, 0, "", ""},
      {kAthCfg,   1, "", "could not insert module system/lib/modules/ath6kl/cfg80211.ko: File exists"},
     }, {{"mod.wlan.file", nullptr}, {"mod.cfg80211.file", "system/lib/modules/prima/cfg80211.ko"}}},
  });
  // clang-format on
}

// Each tool has its own failure status. For iw it is the low byte of the negative error number it
// prints: -19 gives 256 - 19 = 237 and -100 gives 156. In a pipeline the status is that of the
// last command, so "grep -c" prints 0 and exits 1 whatever iwlist returned. The refused ESSID has
// 33 bytes, one above the limit. Taking the interface down removes if.up instead of setting it to
// 0.
TEST(SimInterface, Wlan0OnlyWhileADriverProvidesIt) {
  // clang-format off
  play({
    {"no driver: every tool that needs wlan0 fails its own way", {}, {
      {"ifconfig wlan0 up",                     1,   "", "ifconfig: SIOCGIFFLAGS: No such device"},
      {"iwconfig wlan0",                        237, "", "wlan0     No such device"},
      {"iwconfig wlan0 essid 'VontarTest_5G'",  255, "", "SET failed on device wlan0 ; No such device."},
      {"iwlist wlan0 scan",                     255, "", "wlan0     Interface doesn't support scanning."},
      {"iw wlan0 scan",                         237, "", "command failed: No such device (-19)"},
      {"iwpriv wlan0 ftm 1",                    255, "", "ftm (8BE0): No such device"},
      {"athtestcmd -i wlan0 --tx sine",         1,   "", "athtestcmd: wlan0: No such device"},
      {"wl up",                                 1,   "", "wl: wl driver adapter not found"},
      {"iwlist wlan0 scan | grep -c ESSID",     1,   "0\n", nullptr},
     }, {{"if.up", nullptr}}},
    {"a scan needs wlan0 up", {}, {
      {kPronto,               0,   "", ""},
      {"iwlist wlan0 scan",   255, "", "Interface doesn't support scanning : Network is down"},
      {"iw wlan0 scan",       156, "", "command failed: Network is down (-100)"},
      {"ifconfig wlan0 up",   0,   "", ""},
      {"iwlist wlan0 scan",   0,   "wlan0     Scan completed :", ""},
      {"ifconfig wlan0 down", 0,   "", ""},
     }, {{"if.up", nullptr}}},
    {"unloading the driver takes wlan0 and its association with it", {}, {
      {kPronto, 0, "", ""},
      {"ifconfig wlan0 up", 0, "", ""},
      {"iwconfig wlan0 essid 'VontarTest_5G'", 0, "", ""},
      {"iwconfig wlan0", 0, "ESSID:\"VontarTest_5G\"", ""},
      {"rmmod wlan", 0, "", ""},
      {"iwconfig wlan0", 237, "", "No such device"},
     }, {{"if.up", nullptr}, {"if.essid", nullptr}, {"if.assoc", nullptr}}},
    {"an ESSID longer than 32 bytes is refused", {}, {
      {kPronto, 0, "", ""},
      {"iwconfig wlan0 essid 'VontarTest_5G_with_a_far_too_long'", 255, "", "Essid too long (max 32)"},
     }, {{"if.essid", nullptr}}},
    {"a scan in the driver's test mode is refused", {}, {
      {kProntoTest, 0, "", ""},
      {"ifconfig wlan0 up", 0, "", ""},
      {"iwlist wlan0 scan", 255, "", "Interface doesn't support scanning : Operation not supported"},
     }, {}},
  });
  // clang-format on
}

// Two gates stand before the test commands: the driver must be loaded with con_mode=5, or ftm
// itself is "not supported", and ftm 1 must have run, or tx is "not permitted". A rejected value
// writes nothing, so its key stays absent. Switching off and unloading leave different traces: ftm
// 0 keeps wcn.ftm and wcn.tx with the value "0", while rmmod removes both keys.
TEST(SimWcnPrivate, TestCommandsNeedTestModeAndTheTestSwitch) {
  // clang-format off
  play({
    {"normal mode: SETBAND works, the test switch does not exist", {}, {
      {kPronto,                    0,   "", ""},
      {"ifconfig wlan0 up",        0,   "", ""},
      {"iwpriv wlan0 ftm 1",       255, "", "ftm (8BE0): Operation not supported"},
      {"iwpriv wlan0 SETBAND 2",   0,   "", ""},
     }, {{"wcn.band", "2"}, {"wcn.ftm", nullptr}}},
    {"test mode: nothing runs before ftm 1; then the 11a 153 row takes effect", {}, {
      {kProntoTest,                                      0,   "", ""},
      {"iwpriv wlan0 tx 1",                              255, "", "tx (8BE1): Operation not permitted"},
      {"iwpriv wlan0 SETBAND 1",                         255, "", "Operation not supported"},
      {"iwpriv wlan0 ftm 1",                             0,   "", ""},
      {"iwpriv wlan0 tx 0",                              0,   "", ""},
      {"iwpriv wlan0 set_cb 0",                          0,   "", ""},
      {"iwpriv wlan0 set_channel 153",                   0,   "", ""},
      {"iwpriv wlan0 ena_chain 2",                       0,   "", ""},
      {"iwpriv wlan0 pwr_cntl_mode 1",                   0,   "", ""},
      {"iwpriv wlan0 set_txpower 14",                    0,   "", ""},
      {"iwpriv wlan0 set_txrate 11A_54_MBPS",            0,   "", ""},
      {"iwpriv wlan0 tx 1",                              0,   "", ""},
     }, {{"wcn.tx", "1"}, {"wcn.cb", "0"}, {"wcn.channel", "153"}, {"wcn.chain", "2"},
         {"wcn.pwr_cntl_mode", "1"}, {"wcn.txpower", "14"}, {"wcn.txrate", "11A_54_MBPS"}}},
    {"values the driver rejects leave the state alone", {}, {
      {kProntoTest,                           0,   "", ""},
      {"iwpriv wlan0 ftm 1",                  0,   "", ""},
      {"iwpriv wlan0 set_channel 15",         255, "", "set_channel (8BE3): Invalid argument"},
      {"iwpriv wlan0 set_txrate MCS_BOGUS",   255, "", "Invalid argument"},
      {"iwpriv wlan0 tx 2",                   255, "", "Invalid argument"},
      {"iwpriv wlan0 set_txpower",            255, "", "Invalid argument"},
      {"iwpriv wlan0 nosuch 1",               234, "", "Invalid command : nosuch"},
     }, {{"wcn.channel", nullptr}, {"wcn.txrate", nullptr}, {"wcn.tx", nullptr}, {"wcn.txpower", nullptr}}},
    {"tx 0 and the test switch off both stop transmission", {}, {
      {kProntoTest,             0,   "", ""},
      {"iwpriv wlan0 ftm 1",    0,   "", ""},
      {"iwpriv wlan0 tx 1",     0,   "", ""},
      {"iwpriv wlan0 ftm 0",    0,   "", ""},
      {"iwpriv wlan0 tx 1",     255, "", "Operation not permitted"},
     }, {{"wcn.tx", "0"}, {"wcn.ftm", "0"}}},
    {"the test switch goes with the driver: a reload needs ftm 1 again", {}, {
      {kProntoTest,             0,   "", ""},
      {"iwpriv wlan0 ftm 1",    0,   "", ""},
      {"rmmod wlan",            0,   "", ""},
      {kProntoTest,             0,   "", ""},
      {"iwpriv wlan0 tx 1",     255, "", "Operation not permitted"},
     }, {{"wcn.ftm", nullptr}, {"wcn.tx", nullptr}}},
    {"the WCN commands are not the Atheros driver's", {}, {
      {kAthCfg,                            0,   "", ""},
      {std::string(kAthSdio) + " testmode=1", 0, "", ""},
      {"iwpriv wlan0 ftm 1",               255, "", "wlan0     no private ioctls."},
     }, {{"wcn.ftm", nullptr}}},
  });
  // clang-format on
}

// Reads the counter out of the driver's report. The checks are EXPECTs because gtest's ASSERT
// macros cannot be used in a function that returns a value; a missing tag is recorded as a failure
// and returned as -1, which no real count equals.
long rx_count(const test_phone& phone, const simtest::served_clock& clock) {
  simtest::shell_result r = phone.sh("iwpriv wlan0 get_rxpktcnt", clock.env());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string tag = "get_rxpktcnt:";
  auto pos = r.out.find(tag);
  EXPECT_NE(pos, std::string::npos) << r.out;
  // The substring starts just behind the colon, and std::stol stops at the first character that is
  // not a digit, so the report lines after the number do no harm. With no number behind the tag it
  // would throw.
  return pos == std::string::npos ? -1 : std::stol(r.out.substr(pos + tag.size()));
}

// Runs each line on the phone with the clock, failing the test unless it exits 0.
void ok_on(const test_phone& phone, const simtest::served_clock& clock,
           const std::vector<std::string>& lines) {
  // The clock's environment goes to each command, the ones that start, stop and clear reception
  // included, so that the start of the count and its later reading are measured on the same clock.
  for (const std::string& line : lines) {
    simtest::shell_result r = phone.sh(line, clock.env());
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  }
}

// The air delivers one frame per millisecond of the phone's clock: on a
// clock served here, exactly as many frames as milliseconds passed.
TEST(SimWcnPrivate, ReceivedPacketCounterGrowsWhileReceivingAndClears) {
  // The order of the setup matters: ftm 1 has to precede the other test commands, and the counter
  // is cleared just before rx 1. The served clock does not move during the setup, so counting
  // starts from exactly zero.
  test_phone phone;
  simtest::served_clock clock;
  ok_on(phone, clock,
        {kProntoTest, "iwpriv wlan0 ftm 1", "iwpriv wlan0 rx 0", "iwpriv wlan0 set_channel 36",
         "iwpriv wlan0 ena_chain 1", "iwpriv wlan0 clr_rxpktcnt 1", "iwpriv wlan0 rx 1"});
  // Only an explicit advance moves this clock, which is why the next line can demand exactly 200
  // frames instead of a range, however slowly the commands themselves run.
  clock.advance_ms(200);
  EXPECT_EQ(rx_count(phone, clock), 200);

  // The same report read as a whole: three lines, one of which names the channel chosen in the
  // setup. The clock has not moved since the count above.
  simtest::shell_result report = phone.sh("iwpriv wlan0 get_rxpktcnt", clock.env());
  EXPECT_EQ(simtest::lines(report.out).size(), 3U) << report.out;
  EXPECT_NE(report.out.find("channel: 36"), std::string::npos) << report.out;

  // Reading does not reset the counter: after two reads at 200, another 50 ms bring it to 200 + 50
  // = 250. The advance has to come before rx 0, because time that passes after the stop is not
  // counted.
  clock.advance_ms(50);
  ok_on(phone, clock, {"iwpriv wlan0 rx 0"});
  EXPECT_EQ(rx_count(phone, clock), 250);
  clock.advance_ms(100);
  EXPECT_EQ(rx_count(phone, clock), 250);  // frozen once receive stops
  // Clearing also works while reception is stopped, and since nothing is being received the
  // counter then stays at 0.
  ok_on(phone, clock, {"iwpriv wlan0 clr_rxpktcnt 1"});
  EXPECT_EQ(rx_count(phone, clock), 0);
}

// Returns grep's printed count with its newline and ignores the status, because grep exits 1 when
// it counts zero lines. A failed scan gives "0\n" as well, so callers load the driver and bring
// wlan0 up with phone.ok first.
std::string scan_count(const test_phone& phone) {
  return phone.sh("iwlist wlan0 scan | grep -c ESSID").out;
}

// The band rows split the default set of six access points: SETBAND 1 leaves the two on 5 GHz and
// SETBAND 2 the other four. The "aps=" row shows that an empty list means no access points, not a
// return to the default set.
TEST(SimScan, CountsOneEssidLinePerVisibleAccessPoint) {
  struct scan_case {
    std::vector<std::string> knobs;
    const char* band;  // SETBAND argument, or nullptr
    // Compared with the whole output, newline included, so "2\n" does not match a count of 12.
    const char* count;
  };
  // clang-format off
  const scan_case rows[] = {
    {{},                                   nullptr, "6\n"},
    {{"aps.count=0"},                      nullptr, "0\n"},
    {{"aps.count=12"},                     nullptr, "12\n"},
    {{"aps.count=150"},                    nullptr, "150\n"},
    {{"aps=VontarTest_5G,Lab"},            nullptr, "2\n"},
    {{"aps="},                             nullptr, "0\n"},
    {{},                                   "1",     "2\n"},  // 5 GHz only: VontarTest_5G, Stores_5G
    {{},                                   "2",     "4\n"},
    {{"aps.count=150"},                    "1",     "50\n"},
  };
  // clang-format on
  for (const scan_case& row : rows) {
    // The conditional is needed because adding a null const char* to a std::string is undefined
    // behaviour; rows without a band show "-" in the trace.
    SCOPED_TRACE(testing::PrintToString(row.knobs) + " band " + (row.band ? row.band : "-"));
    test_phone phone(row.knobs);
    // Normal mode is required: with con_mode=5 the driver refuses both the scan and SETBAND. The
    // interface must also be up, or the scan ends with "Network is down".
    phone.ok(kPronto);
    phone.ok("ifconfig wlan0 up");
    if (row.band != nullptr) phone.ok(std::string("iwpriv wlan0 SETBAND ") + row.band);
    EXPECT_EQ(scan_count(phone), row.count);
    // iw reports the same access points, one SSID line each.
    EXPECT_EQ(phone.sh("iw wlan0 scan | grep -c '	SSID: '").out, row.count);
  }
}

// The counting test cannot tell an empty scan from a failed one by grep's output alone. Here the
// full text is compared, and the two tools differ: iwlist says "No scan results" followed by a
// blank line, while iw prints nothing.
TEST(SimScan, EmptyAndLargeScansKeepTheLayout) {
  test_phone none({"aps.count=0"});
  none.ok(kPronto);
  none.ok("ifconfig wlan0 up");
  EXPECT_EQ(none.sh("iwlist wlan0 scan").out, "wlan0     No scan results\n\n");
  EXPECT_EQ(none.sh("iw wlan0 scan").out, "");

  test_phone many({"aps.count=150"});
  many.ok(kPronto);
  many.ok("ifconfig wlan0 up");
  std::string out = many.sh("iwlist wlan0 scan").out;
  // Cell 150 carries its number in the fifth address byte, in hexadecimal: 150 is 0x96.
  // Three-digit cell numbers must also keep the "Cell" label and its indentation as written here.
  EXPECT_NE(out.find("          Cell 150 - Address: 02:00:00:00:96:00\n"), std::string::npos);
  // Finding the last cell does not prove that those before it were printed, so the address lines
  // are counted too.
  EXPECT_EQ(simtest::count_of(out, " - Address: "), 150);
}

// The "connect" checks: the mended one counts only once associated, the
// plain one trusts an echoed ESSID.
const char kMended5G[] =
    "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c 'VontarTest_5G'";
// When the name is missing, grep -c prints 0 rather than nothing, so a caller has to look at the
// printed digit and not at whether there was output.
const char kPlain5G[] = "iwconfig wlan0 | grep -c 'VontarTest_5G'";
// While iwconfig reports Not-Associated, grep -q succeeds and the shell skips the right side of
// the ||, so nothing is printed. Each failed attempt thus makes a single iwconfig call, which
// keeps attempt numbers equal to the driver's check count: with assoc.after=3 the first call of
// attempt 3 is the third check. The second iwconfig runs only after that and prints the count.
const char kMended24G[] =
    "iwconfig wlan0 | grep -q Not-Associated || iwconfig wlan0 | grep -c VontarTest_2.4G";

// The attempt (1 to 5) at which the check first prints "1", or 0.
int first_success(const std::vector<std::string>& knobs, const char* essid_cmd, const char* check,
                  const char* band = nullptr) {
  test_phone phone(knobs);
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  // The band is chosen before the ESSID is set, so the restriction is already in force at the
  // first check. In the row with band "2" the 5 GHz network is then out of sight and the result is
  // 0.
  if (band != nullptr) phone.ok(std::string("iwpriv wlan0 SETBAND ") + band);
  phone.ok(essid_cmd);
  // There is no wait between attempts, because the simulated association advances with the number
  // of checks and not with time.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // Only the first character is compared, so the newline behind the count does not matter. Empty
    // output is fine too: comparing from position 0 of an empty string is allowed and simply gives
    // no match.
    if (phone.sh(check).out.compare(0, 1, "1") == 0) return attempt;
  }
  // Zero cannot be mistaken for an attempt, since those start at 1. An association that needs more
  // than five checks also ends here.
  return 0;
}

// The rows are best read in pairs. With assoc.after=3 and the echo on, the mended check succeeds
// at attempt 3 but the plain one at attempt 1, because the name already appears before the
// association. With the network not on the air they give 0 and 1. Without the echo the name shows
// up only once associated, and both checks give 3.
TEST(SimAssociation, CompletesAfterTheConfiguredChecksOnlyWhenInSight) {
  const char* set5 = "iwconfig wlan0 essid 'VontarTest_5G'";
  const char* set24 = "iwconfig wlan0 essid 'VontarTest_2.4G'";
  struct association_case {
    const char* name;
    std::vector<std::string> knobs;
    const char* essid_cmd;
    const char* band;
    const char* check;
    // The expected result of first_success: an attempt from 1 to 5, or 0 where the check must not
    // succeed at all.
    int attempt;
  };
  // clang-format off
  const association_case rows[] = {
    {"first check",                          {"assoc.after=1"},                         set5,  nullptr, kMended5G,  1},
    {"third check",                          {"assoc.after=3"},                         set5,  nullptr, kMended5G,  3},
    {"third check, essid echoed",            {"assoc.after=3", "essid.echo=on"},        set5,  nullptr, kMended5G,  3},
    {"never",                                {"assoc.after=never", "essid.echo=on"},    set5,  nullptr, kMended5G,  0},
    {"2.4G first check",                     {},                                        set24, nullptr, kMended24G, 1},
    {"out of range, echoed",                 {"aps=VontarTest_2.4G", "essid.echo=on"},  set5,  nullptr, kMended5G,  0},
    {"band excludes it",                     {"essid.echo=on"},                         set5,  "2",     kMended5G,  0},
    {"plain check, no echo: like the mended",{"assoc.after=3"},                         set5,  nullptr, kPlain5G,   3},
    {"plain check trusts the echo",          {"assoc.after=3", "essid.echo=on"},        set5,  nullptr, kPlain5G,   1},
    {"plain check, echo, not on the air",    {"aps=VontarTest_2.4G", "essid.echo=on"},  set5,  nullptr, kPlain5G,   1},
    {"plain check, no echo, not on the air", {"aps=VontarTest_2.4G"},                   set5,  nullptr, kPlain5G,   0},
  };
  // clang-format on
  for (const association_case& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_success(row.knobs, row.essid_cmd, row.check, row.band), row.attempt);
  }
}

// Turning the ESSID off removes both keys instead of emptying them, which is why the test asks
// has() and not for a value. iwconfig then prints "off/any" in place of a name.
TEST(SimAssociation, EssidOffLeavesAndTestModeNeverAssociates) {
  test_phone phone({"assoc.after=0"});
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  phone.ok("iwconfig wlan0 essid 'VontarTest_5G'");
  EXPECT_EQ(phone.get("if.assoc"), "1");  // after=0: at once
  phone.ok("iwconfig wlan0 essid off");
  EXPECT_FALSE(phone.state().has("if.essid"));
  EXPECT_FALSE(phone.state().has("if.assoc"));
  EXPECT_NE(phone.sh("iwconfig wlan0").out.find("ESSID:off/any"), std::string::npos);

  // The same knob associated at once on the phone above, so the missing if.assoc here is due to
  // the con_mode=5 load and not to a pending check.
  test_phone test_mode({"assoc.after=0"});
  test_mode.ok(kProntoTest);
  test_mode.ok("ifconfig wlan0 up");
  test_mode.ok("iwconfig wlan0 essid 'VontarTest_5G'");
  // One more status call gives the driver a further check at which it could associate, before the
  // state is examined.
  test_mode.ok("iwconfig wlan0");
  EXPECT_FALSE(test_mode.state().has("if.assoc"));
}

// Reduces iwconfig output to the lines about the network name and the access point, so the rest
// cannot upset a comparison. Each kept line gets its newline back, because the result is compared
// with whole fixture texts.
std::string essid_lines(const std::string& text) {
  std::string out;
  for (const std::string& l : simtest::lines(text))
    if (l.find("ESSID") != std::string::npos || l.find("Access Point") != std::string::npos)
      out += l + "\n";
  return out;
}

TEST(SimAssociation, OutputMatchesTheRealToolsFixtures) {
  // An empty text is taken as a sign that the fixtures were not found. The ASSERT then ends the
  // test with the directory in its message, instead of letting the comparisons below fail one
  // after another.
  const std::string associated = simtest::fixture("iwconfig-associated.txt");
  ASSERT_FALSE(associated.empty()) << "fixtures not found in " << MMI_FIXTURES_DIR;

  // The echo is on because the fixture for a set but unassociated ESSID is compared after a name
  // has been set that is not in the aps list. With assoc.after=2, the unassociated and the
  // associated output can both be seen on one phone.
  test_phone phone({"aps=FactoryTest_5G", "essid.echo=on", "assoc.after=2"});
  phone.ok(kPronto);
  phone.ok("ifconfig wlan0 up");
  EXPECT_EQ(essid_lines(phone.sh("iwconfig wlan0").out),
            simtest::fixture("iwconfig-essid-off.txt"));
  phone.ok("iwconfig wlan0 essid 'NoSuchSSID_xyz'");
  std::string set = simtest::fixture("iwconfig-essid-set-not-associated.txt");
  // The count 11 is the length of "Tx-Power=20". If the fixture no longer contained that text,
  // find would return npos and replace would throw std::out_of_range, which gtest reports as a
  // failure.
  set.replace(set.find("Tx-Power=20"), 11,
              "Tx-Power=23");  // the fixture's radio ran at another power
  EXPECT_EQ(essid_lines(phone.sh("iwconfig wlan0").out), set);

  phone.ok("iwconfig wlan0 essid 'FactoryTest_5G'");
  // This is the first check after the ESSID was set, and the iwconfig call on the next line is the
  // second, which meets assoc.after=2. Without this line the comparison would see the phone still
  // unassociated.
  phone.ok("iwconfig wlan0");
  // Here the complete output is compared, not just the lines kept by essid_lines, so spacing and
  // the remaining fields count as well. The iw link comparison that follows relies on the
  // association made by this call.
  EXPECT_EQ(phone.sh("iwconfig wlan0").out, associated);
  EXPECT_EQ(phone.sh("iw dev wlan0 link").out, simtest::fixture("iw-dev-link-connected.txt"));

  // The iwlist cell excerpt quoted in the fixtures' README.
  std::vector<std::string> readme = simtest::lines(simtest::fixture("README.md"));
  std::string excerpt;
  for (size_t i = 0; i < readme.size(); ++i) {
    if (readme[i].find("Cell 01 - Address") == std::string::npos) continue;
    // Takes the address line and the three lines after it, and stops early if the file ends first.
    // The lines are joined with newlines because the excerpt must appear as one unbroken block in
    // the scan output.
    for (size_t j = i; j < i + 4 && j < readme.size(); ++j) excerpt += readme[j] + "\n";
  }
  // An empty string is found in any text, so without this ASSERT the last check would pass even if
  // the README had no such cell.
  ASSERT_FALSE(excerpt.empty());
  EXPECT_NE(phone.sh("iwlist wlan0 scan").out.find(excerpt), std::string::npos) << excerpt;
}

// No insmod appears for this chip, since its driver is built in. Bringing wlan0 up starts the
// radio and boots the firmware, so wl.up is "1" although the earlier "wl up" failed. "wl down"
// stops only the radio and leaves wl usable, whereas "ifconfig wlan0 down" makes wl lose its
// adapter. Values are stored without surrounding blanks: "wl country ALL " leaves "ALL". The
// refused channel 200 leaves no wl.channel.
TEST(SimWl, BroadcomUtilityDrivesTheFirmware) {
  // clang-format off
  play({
    {"not a Broadcom phone", {}, {
      {"wl up", 1, "", "wl: wl driver adapter not found"},
     }, {{"wl.up", nullptr}}},
    {"bcmdhd is built in: wlan0 exists, wl works once it is up", {"chip=bcm"}, {
      {"wl up",             1, "", "wl driver adapter not found"},
      {"ifconfig wlan0 up", 0, "", ""},
     }, {{"if.up", "1"}, {"wl.up", "1"}, {"wl.firmware", "/system/etc/wifi/fw_bcmdhd.bin"}}},
    {"the 11n transmit sequence, blanks and all", {"chip=bcm"}, {
      {"ifconfig wlan0 up",   0, "", ""},
      {"wl down",             0, "", ""},
      {"wl mpc 0",            0, "", ""},
      {"wl country ALL ",     0, "", ""},
      {"wl frameburst 1",     0, "", ""},
      {"wl scansuppress 1",   0, "", ""},
      {"wl band b",           0, "", ""},
      {"wl nrate -m 7 -s 0",  0, "", ""},
      {"wl channel 13",       0, "", ""},
      {"wl up",               0, "", ""},
      {"wl PM 0",             0, "", ""},
      {"wl sgi_tx 1",         0, "", ""},
      {" wl txpwr1 -o -d 11", 0, "", ""},
      {" wl phy_forcecal 1",  0, "", ""},
      {"wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 ", 0, "", ""},
     }, {{"wl.pkteng", "tx"}, {"wl.pkteng.args", "00:11:22:33:44:55 tx 100 1024 0"}, {"wl.channel", "13"},
         {"wl.nrate", "-m 7 -s 0"}, {"wl.txpwr1", "-o -d 11"}, {"wl.country", "ALL"}, {"wl.band", "b"},
         {"wl.mpc", "0"}, {"wl.PM", "0"}, {"wl.sgi_tx", "1"}, {"wl.phy_forcecal", "1"}, {"wl.up", "1"}}},
    {"the packet engine needs the radio up; pkteng_stop stops it", {"chip=bcm"}, {
      {"ifconfig wlan0 up", 0, "", ""},
      {"wl down",           0, "", ""},
      {"wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 ", 1, "", "wl: Not Up"},
      {"wl up",             0, "", ""},
      {"wl pkteng_start 00:11:22:33:44:55 rx", 0, "", ""},
      {"wl pkteng_stop rx", 0, "", ""},
      {"wl channel 200",    1, "", "wl: Bad Channel"},
      {"wl rate",           1, "", "wl: Bad Argument"},
      {"wl frobnicate",     1, "", "wl: Unsupported"},
     }, {{"wl.pkteng", nullptr}, {"wl.channel", nullptr}}},
    {"scan results only after a scan; taking wlan0 down stops the chip", {"chip=bcm"}, {
      {"ifconfig wlan0 up",   0, "", ""},
      {"wl scanresults",      0, "", ""},
      {"wl scan",             0, "", ""},
      {"wl scanresults",      0, "SSID: \"VontarTest_5G\"\n", ""},
      {"ifconfig wlan0 down", 0, "", ""},
      {"wl counters",         1, "", "wl driver adapter not found"},
     }, {{"wl.up", nullptr}, {"wl.scanned", nullptr}, {"if.up", nullptr}}},
  });
  // clang-format on
}

TEST(SimWl, CountersGrowWhileThePacketEngineReceives) {
  test_phone phone({"chip=bcm"});
  simtest::served_clock clock;
  // No "wl up" is needed before the packet engine starts, because bringing the interface up has
  // already started the radio.
  ok_on(phone, clock, {"ifconfig wlan0 up", "wl pkteng_start 00:11:22:33:44:55 rx"});
  clock.advance_ms(200);
  simtest::shell_result r = phone.sh("wl counters", clock.env());
  EXPECT_EQ(r.status, 0);
  // The leading newline ties the match to the start of a line. The tag is 9 characters long, one
  // newline, seven letters and one blank, so pos + 9 below is the first digit of the count.
  auto pos = r.out.find("\nrxframe ");
  ASSERT_NE(pos, std::string::npos) << r.out;
  EXPECT_EQ(std::stol(r.out.substr(pos + 9)), 200);  // one frame per millisecond
  EXPECT_GE(simtest::lines(r.out).size(), 3U);
}

// The test tool works in test mode without "ifconfig wlan0 up". A call that ends in the usage text
// changes nothing: after the refused channel 99 and the incomplete command for channel 7,
// ath.txfreq is still 13. The receive report belongs to one channel, so asking for channel 1 while
// receiving on 7 gives 0 packets. "--tx off" keeps ath.tx with the value "off" but removes the
// transmit settings.
TEST(SimAth, TestToolNeedsTheAth6klDriverInTestMode) {
  // clang-format off
  play({
    {"on the WCN driver", {}, {
      {kProntoTest, 0, "", ""},
      {"athtestcmd -i wlan0 --tx sine", 1, "", "athtestcmd: wlan0: not an ath6kl interface"},
     }, {{"ath.tx", nullptr}}},
    {"normal mode scans with iw, refuses tests", {}, {
      {kAthCfg,                          0, "", ""},
      {kAthSdio,                         0, "", ""},
      {"ifconfig wlan0 up",              0, "", ""},
      {"iw wlan0 scan",                  0, "\tSSID: VontarTest_5G\n", ""},
      {"athtestcmd -i wlan0 --tx sine",  1, "", "Operation not supported"},
     }, {{"ath.tx", nullptr}}},
    {"test mode: carrier, transmit, receive", {}, {
      {kAthCfg, 0, "", ""},
      {std::string(kAthSdio) + " testmode=1", 0, "", ""},
      {"athtestcmd -i wlan0 --tx sine", 0, "", ""},
      {"athtestcmd -i wlan0 --tx tx99 --txfreq 13 --txrate 3 --tgtpwr 15", 0, "", ""},
      {"athtestcmd -i wlan0 --tx tx99 --txfreq 99 --txrate 3 --tgtpwr 15", 1, "", "usage: athtestcmd"},
      {"athtestcmd -i wlan0 --tx tx99 --txfreq 7", 1, "", "usage: athtestcmd"},
      {"athtestcmd -i wlan0 --rx promis --rxfreq 7", 0, "", ""},
      {"athtestcmd -i wlan0 --rx report --rxfreq 7", 0, "RX report on channel 7:\n  total packets: ", ""},
      {"athtestcmd -i wlan0 --rx report --rxfreq 1", 0, "  total packets: 0\n", ""},
     }, {{"ath.tx", "tx99"}, {"ath.txfreq", "13"}, {"ath.txrate", "3"}, {"ath.tgtpwr", "15"},
         {"ath.rx", "promis"}, {"ath.rxfreq", "7"}}},
    {"tx off ends the carrier", {}, {
      {kAthCfg, 0, "", ""},
      {std::string(kAthSdio) + " testmode=1", 0, "", ""},
      {"athtestcmd -i wlan0 --tx tx99 --txfreq 1 --txrate 11 --tgtpwr 13", 0, "", ""},
      {"athtestcmd -i wlan0 --tx off", 0, "", ""},
     }, {{"ath.tx", "off"}, {"ath.txfreq", nullptr}, {"ath.tgtpwr", nullptr}}},
  });
  // clang-format on
}

// Seven lines give six records: echo is not one of the simulated tools, and neither is the grep
// behind iwlist. The 255 is the status of iwlist itself, which fails because the driver is in test
// mode and wlan0 was never brought up. Arguments are written again from the split words, so quotes
// come back only where they are needed, as in 'a b'.
TEST(SimCallRecord, OneLinePerToolCallWithItsArgumentsAndStatus) {
  test_phone phone;
  // The lines go through sh and not ok because some are meant to fail: the second insmod finds its
  // module already loaded.
  for (const char* line :
       {kProntoTest, kProntoTest, "iwpriv wlan0 ftm 1", "iwconfig wlan0 essid 'VontarTest_5G'",
        "iwlist wlan0 scan | grep -c ESSID", "echo -n x > /dev/null", "iwconfig wlan0 essid 'a b'"})
    phone.sh(line);
  std::vector<std::string> calls = phone.calls();
  // clang-format off
  const std::vector<std::string> expected = {
    "0 insmod system/lib/modules/wlan.ko con_mode=5",
    "1 insmod system/lib/modules/wlan.ko con_mode=5",
    "0 iwpriv wlan0 ftm 1",
    "0 iwconfig wlan0 essid VontarTest_5G",
    "255 iwlist wlan0 scan",
    "0 iwconfig wlan0 essid 'a b'",
  };
  // clang-format on
  ASSERT_EQ(calls.size(), expected.size()) << testing::PrintToString(calls);
  // The stamps may repeat but must not go backwards, which shows that the records are kept in the
  // order of the calls.
  double last = 0;
  // The sizes were asserted equal above, so the index is valid for both lists.
  for (size_t i = 0; i < calls.size(); ++i) {
    // A record starts with a time stamp, then a blank, then the status and the command. Only the
    // first blank separates them, as the command contains blanks of its own; the rest is compared
    // as one string.
    auto blank = calls[i].find(' ');
    ASSERT_NE(blank, std::string::npos);
    double stamp = std::stod(calls[i].substr(0, blank));
    EXPECT_GE(stamp, last) << calls[i];
    last = stamp;
    EXPECT_EQ(calls[i].substr(blank + 1), expected[i]);
  }
}

}  // namespace

namespace {

TEST(SimShow, ReportsTheDriverStateReadably) {
  // lines are setup commands that must each exit 0, and shown holds pieces that must appear in the
  // report. Their order in the report is not checked. An unset value is shown as "-", like cb in
  // the first row. In the prima row the six setup commands account for "calls: 6 (", and its
  // single plain iwconfig for "associated after 1 checks".
  struct show_case {
    const char* name;
    std::vector<std::string> knobs;
    std::vector<std::string> lines;
    std::vector<std::string> shown;
  };
  // clang-format off
  const show_case rows[] = {
    {"WCN test mode, transmitting", {}, {
       kProntoTest, "iwpriv wlan0 ftm 1", "iwpriv wlan0 set_channel 36", "iwpriv wlan0 ena_chain 2",
       "iwpriv wlan0 pwr_cntl_mode 2", "iwpriv wlan0 set_txpower 10", "iwpriv wlan0 set_txrate MCS_SG_72_2_MBPS",
       "iwpriv wlan0 tx 1"}, {
       "  wlan  from system/lib/modules/wlan.ko  params con_mode=5\n",
       "wlan0: down, driver wcn, test mode\n",
       "wcn test switch (ftm): on\n",
       "  tx: on  channel: 36  cb: -  chain: 2  pwr_cntl_mode: 2  txpower: 10  txrate: MCS_SG_72_2_MBPS\n",
       "  rx: off  rx packets: 0\n"}},
    {"prima normal mode, associated on 2.4G", {"aps.count=12"}, {
       kPrimaCfg, "insmod system/lib/modules/prima/prima_wlan.ko", "ifconfig wlan0 up",
       "iwpriv wlan0 SETBAND 2", "iwconfig wlan0 essid 'VontarTest_2.4G'", "iwconfig wlan0"}, {
       "  cfg80211  from system/lib/modules/prima/cfg80211.ko\n",
       "  wlan  from system/lib/modules/prima/prima_wlan.ko\n",
       "wlan0: up, driver wcn, normal mode\n",
       "  essid: VontarTest_2.4G, associated after 1 checks\n",
       "  band (SETBAND): 2.4G\n",
       "access points in range: 12 (VontarTest_5G, ",
       "calls: 6 ("}},
    {"Broadcom transmitting", {"chip=bcm"}, {
       "ifconfig wlan0 up", "wl channel 7", "wl pkteng_start 00:11:22:33:44:55 tx 100 1024 0 "}, {
       "chip: bcm (bcmdhd built in)\n",
       "modules: none\n",
       "wlan0: up, driver bcm, normal firmware\n",
       "wl: radio up, firmware booted: /system/etc/wifi/fw_bcmdhd.bin\n",
       "  channel 7\n",
       "  pkteng: tx (00:11:22:33:44:55 tx 100 1024 0)  scanned: no\n"}},
    {"Atheros receiving", {}, {
       kAthCfg, "insmod system/lib/modules/ath6kl/ath6kl_sdio.ko testmode=1",
       "athtestcmd -i wlan0 --tx tx99 --txfreq 7 --txrate 3 --tgtpwr 15", "athtestcmd -i wlan0 --rx promis --rxfreq 13"}, {
       "wlan0: down, driver ath, test mode\n",
       "ath: tx tx99 (txfreq 7 txrate 3 tgtpwr 15)  rx promis on 13 ("}},
    {"nothing loaded", {}, {}, {
       "modules: none\n", "wlan0: absent\n", "firmware path: /system/etc/wifi/fw_bcmdhd.bin  (writes not observed"}},
  };
  // clang-format on
  for (const show_case& row : rows) {
    SCOPED_TRACE(row.name);
    test_phone phone(row.knobs);
    for (const std::string& line : row.lines) phone.ok(line);
    // The report is taken once, after the whole setup, and all pieces of the row are searched in
    // that same text.
    const std::string shown = phone.show();
    for (const std::string& want : row.shown)
      EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
  }
}

// The dot names the shell's current directory as the phone to read. An absent key is an error and
// not an empty line: wcn.ftm does not exist yet because the driver is in test mode but ftm 1 has
// not run. A directory that does not exist gives status 1 as well.
TEST(SimShow, GetPrintsOneRawValue) {
  test_phone phone;
  phone.ok(kProntoTest);
  simtest::shell_result r = phone.sh("phone-sim get . mod.wlan.params");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "con_mode=5\n");
  EXPECT_EQ(phone.sh("phone-sim get . wcn.ftm").status, 1);
  EXPECT_EQ(phone.sh("phone-sim show /nonexistent").status, 1);
}

}  // namespace

// A radio that hears badly: every family's receive report counts what the
// knobs say, whatever the time since the receive test started.
TEST(SimReceiveKnobs, EveryFamilysReportCountsTheKnobs) {
  // One receive test per row: setup starts the reception, report is the command that prints the
  // counters, and shows lists the pieces its output must contain.
  struct row {
    const char* family;
    std::vector<std::string> knobs;
    std::vector<std::string> setup;
    const char* report;
    std::vector<const char*> shows;
  };
  // The totals follow from these two knobs: 3 + 9997 = 10000 frames. The bcm row also expects
  // 10000 * 1024 = 10240000 bytes, and its pktengrxducast value covers only the 3 good frames.
  const std::vector<std::string> bad = {"rx.good=3", "rx.errors=9997"};
  // clang-format off
  const row rows[] = {
    {"wcn", bad, {kProntoTest, "iwpriv wlan0 ftm 1", "iwpriv wlan0 set_channel 36", "iwpriv wlan0 rx 1"},
     "iwpriv wlan0 get_rxpktcnt", {"get_rxpktcnt:10000\n", "rx crc ok: 3  rx crc error: 9997\n"}},
    {"bcm", {"chip=bcm", bad[0], bad[1]}, {"ifconfig wlan0 up", "wl pkteng_start 00:11:22:33:44:55 rx"},
     "wl counters", {"rxframe 10000 rxbyte 10240000 rxerror 9997 ", "pktengrxducast 3 "}},
    {"ath", bad, {kAthCfg, std::string(kAthSdio) + " testmode=1", "athtestcmd -i wlan0 --rx promis --rxfreq 7"},
     "athtestcmd -i wlan0 --rx report --rxfreq 7",
     {"total packets: 10000\n", "good packets: 3\n", "CRC errors: 9997\n"}},
    {"wcn, errors only", {"rx.errors=5"}, {kProntoTest, "iwpriv wlan0 ftm 1", "iwpriv wlan0 rx 1"},
     "iwpriv wlan0 get_rxpktcnt", {"rx crc error: 5\n"}},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.family);
    test_phone phone(r.knobs);
    for (const std::string& line : r.setup) phone.ok(line);
    // No served clock is passed, unlike in the packet counter tests: with the knobs set, the
    // counts do not depend on how long the reception has been running.
    simtest::shell_result report = phone.sh(r.report);
    EXPECT_EQ(report.status, 0) << report.err;
    // Many of the pieces end in a newline or a blank to fix the end of the number, so "good
    // packets: 3\n" does not accept 30.
    for (const char* text : r.shows)
      EXPECT_NE(report.out.find(text), std::string::npos) << report.out;
  }
}
