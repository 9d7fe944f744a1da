// mmi-host draws its own run: a failed `connect 5G` on the simulated phone
// whose access point never associates. The picture and the trace-event
// file it writes at the end are those drawn from its report, and the
// picture shows the select, the 1.7 s given to the access point and the
// five checks with their pauses.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/phone_run.h"
#include "tests/support/scratch.h"
#include "tests/timeline/svg_query.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/timeline_view.h"
#include "tools/report/trace_events.h"

namespace {

using mmi_timeline_test::el;

TEST(TimelineEndToEnd, FailedConnectShowsItsFiveChecksAndTheirPauses) {
  if (!mmi_timeline_test::have_xmllint())
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  mmi_test::scratch_dir scratch;
  const std::string& dir = scratch.path();
  std::string report = dir + "/run.jsonl";
  std::string svg_path = dir + "/run.svg";
  std::string trace_path = dir + "/run.json";

  mmi_test::host_result result = mmi_test::run_host(
      {{"--sim", "--sim-knob", "assoc.after=never", "--report", report, "--timeline", svg_path,
        "--trace-events", trace_path, "on", "connect 5G"}});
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
  ASSERT_EQ(run.requests.size(), 2U);
  const double connect_start = *run.requests[1].start_ms;
  std::vector<std::string> connect_lines;
  for (const auto& c : run.commands) {
    if (c.thread == 0 && c.start_ms >= connect_start) connect_lines.push_back(c.text);
  }
  ASSERT_EQ(connect_lines.size(), 6U);
  EXPECT_EQ(connect_lines[0], "iwconfig wlan0 essid 'VontarTest_5G'");
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_NE(connect_lines[i].find("grep -q Not-Associated"), std::string::npos);
  std::vector<std::string> lane_commands = picture.values(
      "//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]/" + el("g") + "[@class=\"command\"]",
      "data-id");
  EXPECT_EQ(lane_commands.size(), 6U);

  // Its pauses, as recorded: the access point's 1.7 s after the select,
  // then 100 ms after each failed check. On the simulated clock a command
  // takes no time, so each gap is the module's pause exactly.
  std::vector<const mmi::command*> connect_commands;
  for (const auto& c : run.commands) {
    if (c.thread == 0 && c.start_ms >= connect_start) connect_commands.push_back(&c);
  }
  std::vector<double> recorded_gaps;
  for (std::size_t i = 1; i < connect_commands.size(); ++i) {
    ASSERT_TRUE(connect_commands[i - 1]->end_ms.has_value()) << connect_commands[i - 1]->text;
    recorded_gaps.push_back(connect_commands[i]->start_ms - *connect_commands[i - 1]->end_ms);
  }
  EXPECT_EQ(recorded_gaps, (std::vector<double>{1700, 100, 100, 100, 100}));
  // The select comes as the request begins.
  EXPECT_EQ(connect_commands.at(0)->start_ms, connect_start);

  // Every gap is labelled with its length; in the worker's lane, the 200 ms
  // between loading the driver and bringing the interface up.
  auto gap_labels = [&picture](int thread) {
    return picture.texts("//" + el("g") + "[@class=\"lane\"][@data-thread=\"" +
                         std::to_string(thread) + "\"]/" + el("text") + "[@class=\"gap-label\"]");
  };
  EXPECT_EQ(gap_labels(0), (std::vector<std::string>{"1.70s", "100ms", "100ms", "100ms", "100ms"}));
  EXPECT_EQ(gap_labels(1), std::vector<std::string>{"200ms"});
}

// Each worker's lane is named for what it does, from the command lines the
// module's workers run on the simulated phone: a mode switch of each family
// and the unloads. Broadcom's workers pause between their lines, so idle
// requests (an unknown verb costs only its 500 ms) give them the time.
struct worker_case {
  const char* name;
  const char* dispatch;
  std::vector<std::string> knobs;
  std::vector<std::string> requests;
  std::vector<std::string> lanes;
};

void PrintTo(const worker_case& each, std::ostream* out) { *out << each.name; }

class TimelineWorkerRoles : public ::testing::TestWithParam<worker_case> {};

TEST_P(TimelineWorkerRoles, AreNamedFromTheCommandsTheyRan) {
  const worker_case& each = GetParam();
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/run.jsonl";
  mmi_test::phone_run on_phone(each.dispatch, each.knobs, each.requests);
  on_phone.options = {"--report", report};
  mmi_test::host_result result = mmi_test::run_on_phone(on_phone);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  mmi::run run;
  std::istringstream records(mmi_test::read_file(report));
  std::string error;
  ASSERT_TRUE(mmi::read_report(records, &run, &error)) << error;
  std::vector<std::string> lanes;
  for (int thread : mmi::lane_threads(run)) lanes.push_back(mmi::lane_name(run, thread));
  EXPECT_EQ(lanes, each.lanes);
}

const std::vector<std::string> kIdle(6, "idle");

std::vector<std::string> with_idles(const std::vector<std::string>& requests) {
  std::vector<std::string> out;
  for (const std::string& request : requests) {
    out.push_back(request);
    out.insert(out.end(), kIdle.begin(), kIdle.end());
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Families, TimelineWorkerRoles,
    ::testing::Values(worker_case{"pronto",
                                  "entry",
                                  {},
                                  {"on", "off", "testmode on", "testmode off"},
                                  {"request thread", "thread 1: pronto on", "thread 2: pronto off",
                                   "thread 3: pronto test mode", "thread 4: pronto off"}},
                      worker_case{"prima",
                                  "prima",
                                  {},
                                  {"on", "off", "testmode on", "testmode off"},
                                  {"request thread", "thread 1: prima on", "thread 2: prima off",
                                   "thread 3: prima test mode", "thread 4: prima off"}},
                      worker_case{"bcm",
                                  "bcm",
                                  {"chip=bcm"},
                                  with_idles({"on", "testmode on", "off"}),
                                  {"request thread", "thread 1: bcm scan",
                                   "thread 2: bcm test mode", "thread 3: bcm off"}},
                      worker_case{"ath",
                                  "ath",
                                  {"chip=ath"},
                                  {"on", "off", "testmode on", "testmode off"},
                                  {"request thread", "thread 1: ath on", "thread 2: ath off",
                                   "thread 3: ath test mode", "thread 4: ath off"}}),
    [](const ::testing::TestParamInfo<worker_case>& info) { return std::string(info.param.name); });

}  // namespace
