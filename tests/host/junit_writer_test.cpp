// The JUnit file from its own compact copy of the run: a case's command
// lines as they stand when the file is written again (a worker's command
// that ends after its request shows its exit from then on), and the last
// case as later script lines judged it again.
#include "tools/report/junit_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/run_events.h"
#include "tests/support/scratch.h"
#include "tools/run/run_core.h"

namespace {

using mmi_test::command;
using mmi_test::plan;

struct junit_under_test {
  explicit junit_under_test(const mmi::run_setup& setup = {})
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), core(setup) {
    core.add_listener(&writer);
    core.begin(1000, "2026-12-23T20:13:18.123Z");
  }
  ~junit_under_test() { close(fd); }
  // An empty reply: none at all.
  void request(const mmi::request_plan& planned, const std::string& reply, double ms,
               int verdict = 0) {
    core.request_begins(planned, ms, "");
    if (!reply.empty()) core.reply_arrives(reply, ms + 1);
    core.request_returned(verdict, ms + 2);
    core.expectations_read(planned.expected);
    core.request_done();
  }
  std::string text() const { return mmi_test::read_file(path); }

  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/junit.xml";
  int fd;
  mmi::output_file file{fd, "JUnit file", path};
  mmi::junit_writer writer{&file};
  mmi::run_core core;
};

TEST(JunitWriter, ACommandThatOutlivesItsRequestShowsHowItEndedOnceItHas) {
  junit_under_test junit;
  junit.core.request_begins(plan("on"), 1100, "");
  junit.core.thread_starts(1, 1101, false);
  junit.core.command_starts(command(1, 1, "insmod wlan.ko", 1102));
  junit.core.command_starts(command(2, 0, "iwpriv wlan0 ftm 1", 1103));
  junit.core.command_ends(2, 1104, 0);
  junit.core.reply_arrives("WIFI on success!\n", 1105);
  junit.core.request_returned(0, 1106);
  junit.core.request_done();
  std::string first = junit.text();
  EXPECT_NE(first.find("  [1] system insmod wlan.ko  (still running)\n"
                       "  [0] system iwpriv wlan0 ftm 1  (exit 0)\n"),
            std::string::npos)
      << first;

  junit.core.command_ends(1, 1300, 3 << 8);  // the worker's command, after its request
  junit.request(plan("state"), "wifi state: on\n", 1400);
  std::string second = junit.text();
  EXPECT_NE(second.find("  [1] system insmod wlan.ko  (exit 3)\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("still running"), std::string::npos) << second;
  EXPECT_NE(second.find("tests=\"2\""), std::string::npos);
}

TEST(JunitWriter, TheLastCaseAsLaterLinesJudgedIt) {
  junit_under_test junit;
  junit.request(plan("rx 36 report"), "good 981\n", 1100);
  // A measurement that holds: no correction, and yet the case carries it.
  mmi::request_plan later = plan("rx 36 report", {"@ rx_good  good ([0-9]+)  >= 900"});
  EXPECT_TRUE(junit.core.expectations_came_late(later.expected));
  junit.request(plan("rx 36 report"), "good 12\n", 1200);
  junit.core.claim_ending();
  junit.core.record_ending(mmi::ending::completed, 0, 0, {}, 1300);
  junit.core.finish(1300);
  std::string whole = junit.text();
  EXPECT_NE(whole.find("<testcase name=\"rx 36 report\""), std::string::npos);
  EXPECT_NE(whole.find("<testcase name=\"rx 36 report #2\""), std::string::npos);
  EXPECT_NE(whole.find("<property name=\"measurement.rx_good\" value=\"981\"/>"), std::string::npos)
      << whole;
  EXPECT_NE(whole.find("tests=\"2\" failures=\"0\""), std::string::npos) << whole;
}

// A failed case's message is its first cause that failed it, and its text
// every cause in the order the notes on standard error tell them: no reply,
// the expectations side by side, each measurement out of limits, the
// module's verdict.
struct failure_case {
  const char* name;
  bool strict;
  std::vector<std::string> lines;
  const char* reply;
  int verdict;
  const char* message;  // after the request's place
  const char* type;
  std::vector<std::string> in_order;  // pieces of the failure's text, in this order
};

// clang-format off
const failure_case kFailures[] = {
  {"NoReplyUnderStrict", true, {}, "", -1, "no reply (--strict)", "verdict",
   {"no reply\n", "verdict fail\n"}},
  {"LinesThenMeasurementThenVerdict", false, {"> a", "@ good  good ([0-9]+)  >= 900"}, "good 12\n", -1,
   "not as the script expects", "expectation",
   {"expected | received", "measurement good: ", "verdict fail\n"}},
  {"NoReplyBeforeTheTable", false, {"= pass"}, "", -1, "not as the script expects", "expectation",
   {"no reply\n", "expected | received", "verdict fail\n"}},
  {"MeasurementBeforeVerdict", false, {"@ good  good ([0-9]+)  >= 900"}, "good 12\n", -1,
   "measurement good: ", "measurement", {"measurement good: ", "verdict fail\n"}},
};
// clang-format on

TEST(JunitWriter, AFailureTellsItsCausesInTheNotesOrder) {
  for (const failure_case& c : kFailures) {
    SCOPED_TRACE(c.name);
    mmi::run_setup setup;
    setup.strict = c.strict;
    junit_under_test junit(setup);
    junit.request(plan("run", c.lines), c.reply, 1100, c.verdict);
    std::string whole = junit.text();
    std::string head = std::string("<failure message=\"request 1: ") + c.message;
    std::size_t at = whole.find(head);
    ASSERT_NE(at, std::string::npos) << whole;
    std::size_t end = whole.find("</failure>", at);
    ASSERT_NE(end, std::string::npos) << whole;
    EXPECT_NE(whole.find(std::string("\" type=\"") + c.type + "\">", at), std::string::npos)
        << whole;
    std::string failure = whole.substr(at, end - at);
    std::size_t from = 0;
    for (const std::string& piece : c.in_order) {
      std::size_t found = failure.find(piece, from);
      ASSERT_NE(found, std::string::npos) << piece << " in order in:\n" << failure;
      from = found + piece.size();
    }
  }
}

// Under --repeat a round is a marker of its own: "#N" counts a request's
// occurrences within its round, so "#2" never means round 2.
TEST(JunitWriter, ARoundIsAMarkerApartFromASecondOccurrence) {
  junit_under_test junit;
  junit.core.round_begins(1);
  junit.request(plan("rx 36 report"), "good 981\n", 1100);
  junit.request(plan("rx 36 report"), "good 982\n", 1200);
  junit.core.round_begins(2);
  junit.request(plan("rx 36 report"), "good 983\n", 1300);
  std::string whole = junit.text();
  std::vector<std::string> names;
  for (std::size_t at = whole.find("<testcase name=\""); at != std::string::npos;
       at = whole.find("<testcase name=\"", at + 1)) {
    std::size_t from = at + std::string("<testcase name=\"").size();
    names.push_back(whole.substr(from, whole.find('"', from) - from));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[round 1] rx 36 report", "[round 1] rx 36 report #2",
                                             "[round 2] rx 36 report"}))
      << whole;
}

struct suite_case {
  const char* phone;
  const char* station;
  const char* suite;
};

// clang-format off
const suite_case kSuites[] = {
  {"",    "",    "mmi-host.stdin"},
  {"SN1", "",    "mmi-host.stdin (phone SN1)"},
  {"",    "ST2", "mmi-host.stdin (station ST2)"},
  {"SN1", "ST2", "mmi-host.stdin (phone SN1, station ST2)"},
};
// clang-format on

// Files of several phones merged on a dashboard stay apart by suite; the
// class a case is filed under stays the script's.
TEST(JunitWriter, TheSuiteCarriesThePhoneAndTheStation) {
  for (const suite_case& c : kSuites) {
    SCOPED_TRACE(c.suite);
    mmi::run_setup setup;
    setup.script = "-";
    setup.phone = c.phone;
    setup.station = c.station;
    junit_under_test junit(setup);
    junit.request(plan("on"), "WIFI on success!\n", 1100);
    std::string whole = junit.text();
    EXPECT_NE(whole.find(std::string("<testsuite name=\"") + c.suite + "\" tests="),
              std::string::npos)
        << whole;
    EXPECT_NE(whole.find("classname=\"mmi-host.stdin\""), std::string::npos) << whole;
  }
}

TEST(JunitWriter, ATimeoutNamesTheCommandItHungIn) {
  mmi::run_setup setup;
  setup.timeout_s = 5;
  junit_under_test junit(setup);
  junit.core.request_begins(plan("rx 36 report"), 1100, "");
  junit.core.command_starts(command(1, 0, "iwpriv wlan0 set_rxpktcnt 0", 1101));
  junit.core.command_ends(1, 1102, 0);
  junit.core.command_starts(command(2, 0, "iwpriv wlan0 get_rxpktcnt", 1103));
  junit.core.claim_ending();
  junit.core.record_ending(mmi::ending::timed_out, 0, 0, {}, 6100);
  junit.core.finish(6100);
  std::string whole = junit.text();
  EXPECT_NE(whole.find("<error message=\"request 1: timed out after 5 s in iwpriv wlan0 "
                       "get_rxpktcnt\" type=\"timeout\">timed out after 5 s in iwpriv wlan0 "
                       "get_rxpktcnt\n</error>"),
            std::string::npos)
      << whole;
}

}  // namespace
