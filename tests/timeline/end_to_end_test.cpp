// mmi-host draws its own run: a failed `connect 5G` on the simulated phone
// whose access point never associates. The picture and the trace-event
// file it writes at the end are those drawn from its report, and the
// picture shows the select, the 1.7 s given to the access point and the
// five checks with their pauses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"
#include "tests/timeline/svg_query.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_view.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/trace_events.h"

namespace {

using mmi_timeline_test::el;

TEST(TimelineEndToEnd, FailedConnectShowsItsFiveChecksAndTheirPauses) {
  if (!mmi_timeline_test::have_xmllint()) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  mmi_test::scratch_dir scratch;
  const std::string& dir = scratch.path();
  std::string report = dir + "/run.jsonl";
  std::string svg_path = dir + "/run.svg";
  std::string trace_path = dir + "/run.json";

  mmi_test::host_result result = mmi_test::run_host({{"--sim", "--sim-knob", "assoc.after=never", "--report", report,
                                                      "--timeline", svg_path, "--trace-events", trace_path, "on",
                                                      "connect 5G"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "WIFI on success!\nWIFI connect softap failed!\n");

  mmi::run run;
  std::istringstream records(mmi_test::read_file(report));
  std::string error;
  ASSERT_TRUE(mmi::read_report(records, &run, &error)) << error;
  std::string svg = mmi_test::read_file(svg_path);
  EXPECT_EQ(svg, mmi::timeline_svg(run));
  EXPECT_EQ(mmi_test::read_file(trace_path), mmi::trace_events_json(run));

  mmi_timeline_test::svg_file picture(svg);
  ASSERT_TRUE(picture.well_formed());
  EXPECT_EQ(picture.values("//" + el("g") + "[@class=\"request\"]", "data-outcome"),
            (std::vector<std::string>{"pass", "fail"}));
  EXPECT_EQ(picture.values("//" + el("g") + "[@class=\"lane\"]", "data-name"),
            (std::vector<std::string>{"request thread", "thread 1: pronto on"}));

  // The connect's commands on the request thread: the select, then five checks.
  ASSERT_EQ(run.requests.size(), 2u);
  const double connect_start = *run.requests[1].start_ms;
  std::vector<std::string> connect_lines;
  for (const auto& c : run.commands) {
    if (c.thread == 0 && c.start_ms >= connect_start) connect_lines.push_back(c.text);
  }
  ASSERT_EQ(connect_lines.size(), 6u);
  EXPECT_EQ(connect_lines[0], "iwconfig wlan0 essid 'VontarTest_5G'");
  for (std::size_t i = 1; i < 6; ++i) EXPECT_NE(connect_lines[i].find("grep -q Not-Associated"), std::string::npos);
  std::vector<std::string> lane_commands = picture.values(
      "//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]/" + el("g") + "[@class=\"command\"]", "data-id");
  EXPECT_EQ(lane_commands.size(), 6u);

  // Its pauses, labelled: the access point's 1.7 s (give or take the
  // select's own run time), then 100 ms after each failed check.
  std::vector<std::string> gaps =
      picture.texts("//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]/" + el("text") + "[@class=\"gap-label\"]");
  ASSERT_EQ(gaps.size(), 5u) << svg;
  EXPECT_EQ(gaps[0].substr(0, 3), "1.7");
  for (std::size_t i = 1; i < gaps.size(); ++i) {
    int ms = std::atoi(gaps[i].c_str());
    EXPECT_TRUE(ms >= 100 && ms < 150 && gaps[i].find("ms") != std::string::npos) << gaps[i];
  }
}

}  // namespace
