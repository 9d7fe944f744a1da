// The JUnit file from its own compact copy of the run: a case's command
// lines as they stand when the file is written again (a worker's command
// that ends after its request shows its exit from then on), and the last
// case as later script lines judged it again.
#include "tools/report/junit_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/host_run.h"
#include "tests/support/run_events.h"
#include "tests/support/scratch.h"
#include "tools/run/run_core.h"

namespace {

using mmi_test::command;
using mmi_test::plan;

struct junit_under_test {
  junit_under_test() : fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    core.add_listener(&writer);
    core.begin(1000, "2026-12-23T20:13:18.123Z");
  }
  ~junit_under_test() { close(fd); }
  void request(const mmi::request_plan& planned, const std::string& reply, double ms) {
    core.request_begins(planned, ms, "");
    core.reply_arrives(reply, ms + 1);
    core.request_returned(0, ms + 2);
    core.expectations_read(planned.expected);
    core.request_done();
  }
  std::string text() const { return mmi_test::read_file(path); }

  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/junit.xml";
  int fd;
  mmi::output_file file{fd, "JUnit file", path};
  mmi::junit_writer writer{&file};
  mmi::run_core core{mmi::run_setup{}};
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

}  // namespace
