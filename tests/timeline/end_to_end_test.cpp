// mmi-host draws its own run: a failed `connect 5G` on the simulated phone
// whose access point never associates. The picture and the trace-event
// file it writes at the end are those drawn from its report, and the
// picture shows the select, the 1.7 s given to the access point and the
// five checks with their pauses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/timeline/svg_query.h"
#include "tools/run_report.h"
#include "tools/timeline_svg.h"
#include "tools/trace_events.h"

namespace {

using mmi_timeline_test::el;

TEST(TimelineEndToEnd, FailedConnectShowsItsFiveChecksAndTheirPauses) {
  if (!mmi_timeline_test::have_xmllint()) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  char dir_template[] = "/tmp/timeline_e2e.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string report = dir + "/run.jsonl";
  std::string svg_path = dir + "/run.svg";
  std::string trace_path = dir + "/run.json";

  mmi_test::host_result result = mmi_test::run_host({{"--sim", "--sim-knob", "assoc.after=never", "--report", report,
                                                      "--timeline", svg_path, "--trace-events", trace_path, "on",
                                                      "connect 5G"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "WIFI on success!\nWIFI connect softap failed!\n");

  mmi_timeline::run run;
  std::istringstream records(mmi_test::read_file(report));
  std::string error;
  ASSERT_TRUE(mmi_timeline::read_report(records, &run, &error)) << error;
  std::string svg = mmi_test::read_file(svg_path);
  EXPECT_EQ(svg, mmi_timeline::timeline_svg(run));
  EXPECT_EQ(mmi_test::read_file(trace_path), mmi_timeline::trace_events_json(run));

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

  // Its pauses, as recorded: the access point's 1.7 s after the select,
  // then 100 ms after each failed check. A pause is a lower bound; the
  // upper bound leaves room for a loaded machine.
  std::vector<const mmi_timeline::command*> connect_commands;
  for (const auto& c : run.commands) {
    if (c.thread == 0 && c.start_ms >= connect_start) connect_commands.push_back(&c);
  }
  std::vector<double> recorded_gaps;
  for (std::size_t i = 1; i < connect_commands.size(); ++i) {
    ASSERT_TRUE(connect_commands[i - 1]->end_ms.has_value()) << connect_commands[i - 1]->text;
    recorded_gaps.push_back(connect_commands[i]->start_ms - *connect_commands[i - 1]->end_ms);
  }
  ASSERT_EQ(recorded_gaps.size(), 5u);
  constexpr double kClockSlackMs = 10;      // the shim reads the clock around the call, not at the pause
  constexpr double kLoadedMachineMs = 3000;  // a busy 2-core machine may run late, never early
  EXPECT_GE(recorded_gaps[0], 1700 - kClockSlackMs);
  EXPECT_LT(recorded_gaps[0], 1700 + kLoadedMachineMs);
  for (std::size_t i = 1; i < recorded_gaps.size(); ++i) {
    EXPECT_GE(recorded_gaps[i], 100 - kClockSlackMs) << "gap " << i;
    EXPECT_LT(recorded_gaps[i], 100 + kLoadedMachineMs) << "gap " << i;
  }

  // The picture labels a gap only where its text fits, which depends on
  // how long the checks took; every label it draws tells a recorded gap.
  std::vector<std::string> labels =
      picture.texts("//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]/" + el("text") + "[@class=\"gap-label\"]");
  EXPECT_LE(labels.size(), recorded_gaps.size());
  for (const std::string& label : labels) {
    char* unit = nullptr;
    double value = std::strtod(label.c_str(), &unit);
    ASSERT_TRUE(std::string(unit) == "ms" || std::string(unit) == "s") << label;
    double ms = std::string(unit) == "s" ? value * 1000 : value;
    bool tells_a_gap = false;
    for (double gap : recorded_gaps) tells_a_gap = tells_a_gap || std::abs(gap - ms) <= 0.06 * gap + 1;
    EXPECT_TRUE(tells_a_gap) << label;
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
