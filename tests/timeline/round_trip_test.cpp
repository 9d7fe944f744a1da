// The run model written as a report and read back is the model that was
// written: mmi-host draws its own run from its model, mmi-timeline draws a
// report, and both must give the same picture and trace-event file, texts
// that are not UTF-8 and control characters included, and the reasons of
// failures (the script's expectations, "no reply" under --strict).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/support/host_run.h"
#include "tests/support/run_events.h"
#include "tests/support/scratch.h"
#include "tools/report/jsonl_writer.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/trace_events.h"
#include "tools/run/run_core.h"
#include "tools/run/run_recorder.h"

namespace {

using mmi_test::command;
using mmi_test::plan;

TEST(ReportRoundTrip, ReadBackDrawsTheSamePictureAsTheRunItself) {
  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/report.jsonl";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  mmi::run_setup setup;
  setup.host_version = "1.0.0 (test)";
  setup.module_path = "/m/mmi_wifi.so";
  setup.strict = true;
  // The headline's names, one of them not UTF-8 and one to escape.
  setup.station =
      "ST\xff"
      "1";
  setup.phone = "P<&>7";
  setup.script = "/srv/line/wcn-factory.txt";
  setup.script_file = setup.script;
  mmi::run_core core(setup);
  mmi::output_file report_file(fd, "report", path);
  mmi::jsonl_writer report(&report_file);
  core.add_listener(&report);
  mmi::run_recorder recorder;
  core.add_listener(&recorder);
  // What mmi-host keeps when only the trace-event file is asked for.
  mmi::run_recorder timed(mmi::run_recorder::requests_kept::timed);
  core.add_listener(&timed);
  // Times with more than microseconds, as the clock gives them.
  core.begin(1000.1234567, "2026-12-23T20:13:18.123Z");
  core.request_begins(plan("on"), 1000.2000004, "");
  core.thread_starts(1, 1000.3000006, false);
  core.command_starts(command(1, 1, "insmod system/lib/modules/wlan.ko", 1000.4000007));
  core.reply_arrives("WIFI on success!\n", 1800.5555555);
  core.request_returned(0, 1801.0000001);
  core.request_done();
  core.command_ends(1, 1900.7777777, 0);
  core.request_begins(plan("rx 1 report \xff\xc3"), 2000.25, "");
  core.command_starts(command(2, 0, "iwpriv wlan0 get_rxpktcnt \x80 <&>", 2000.5));
  core.reply_arrives("count: \x01\x1b[0m \xe2\x80\n", 2100.125);
  core.request_returned(-1, 2600.0625);
  core.request_done();
  // The diff of a failure (bytes that are not UTF-8 reach the report
  // replaced, so this one's replies are plain).
  core.request_begins(plan("rx 7 report"), 2602, "");
  core.reply_arrives("count: 3\n", 2603);
  core.request_returned(0, 2604);
  mmi::expectations expected;
  std::string refused;
  for (const char* line : {"> count: 7", "~ count: [0-9]+", "= pass"})
    ASSERT_TRUE(mmi::add_expectation(line, &expected, &refused)) << refused;
  core.expectations_read(expected);
  core.request_done();
  core.request_begins(plan("state"), 2610, "");  // silent: a failure under --strict
  core.request_returned(0, 2650);
  core.request_done();
  core.command_starts(command(3, 1, "sleep 3600", 2700));  // still running at the end
  core.claim_ending();
  core.record_ending(mmi::ending::completed, 0, 0, {plan("off")}, 2800);
  core.finish(2900.3333333);
  close(fd);
  ASSERT_FALSE(report_file.failed()) << report_file.failure();

  const mmi::run& written = recorder.whole();
  mmi::run read;
  std::istringstream lines(mmi_test::read_file(path));
  std::string error;
  ASSERT_TRUE(mmi::read_report(lines, &read, &error)) << error;
  ASSERT_EQ(read.requests.size(), 5U);
  EXPECT_EQ(read.requests[2].plan.expected.source, written.requests[2].plan.expected.source);
  EXPECT_FALSE(read.requests[2].checked.lines_met);
  EXPECT_TRUE(read.requests[3].silent_under_strict);
  ASSERT_EQ(read.commands.size(), 3U);
  EXPECT_EQ(read.requests[0].start_ms, written.requests[0].start_ms);
  EXPECT_EQ(read.commands[0].end_ms, written.commands[0].end_ms);  // from a later record's ends
  EXPECT_FALSE(read.commands[2].end_ms.has_value());
  EXPECT_EQ(read.end->total_ms, written.end->total_ms);
  EXPECT_EQ(mmi::timeline_svg(read), mmi::timeline_svg(written));
  EXPECT_NE(mmi::timeline_svg(read).find(", phone P&lt;&amp;&gt;7, station ST\xef\xbf\xbd"
                                         "1, script wcn-factory.txt: 5 requests"),
            std::string::npos);
  EXPECT_EQ(mmi::trace_events_json(read), mmi::trace_events_json(written));
  EXPECT_EQ(mmi::trace_events_json(timed.whole()), mmi::trace_events_json(written));
}

}  // namespace
