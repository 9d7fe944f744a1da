// The timeline from report records: reading and merging the records, the
// worker names, and the SVG's structure as xmllint (not our code) parses
// it: one bar per command in its thread's lane and in start order, one
// band per request that ran with its outcome, readable ticks, compressed
// stretches without events, and the pauses of a failed connect as gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/timeline/svg_query.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/timeline_view.h"

namespace {

using mmi::run;
using mmi_timeline_test::el;
using mmi_timeline_test::have_xmllint;
using mmi_timeline_test::svg_file;

run load(const std::string& name) {
  std::ifstream in(std::string(TIMELINE_FIXTURES) + "/" + name);
  run r;
  std::string error;
  EXPECT_TRUE(in.is_open()) << name;
  EXPECT_TRUE(mmi::read_report(in, &r, &error)) << name << ": " << error;
  return r;
}

run from_text(const std::string& text, bool* ok = nullptr, std::string* error = nullptr) {
  std::istringstream in(text);
  run r;
  std::string why;
  bool read = mmi::read_report(in, &r, &why);
  if (ok != nullptr) *ok = read;
  if (error != nullptr) *error = why;
  return r;
}

class TimelineSvg : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!have_xmllint())
      GTEST_SKIP() << "xmllint is not installed (libxml2-utils, in tests/timeline/packages.txt)";
  }
};

// Every fixture: the structure follows the report.
TEST_P(TimelineSvg, HoldsABarPerCommandInItsLaneAndABandPerRequest) {
  run r = load(GetParam());
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());

  for (int thread : mmi::lane_threads(r)) {
    std::vector<std::string> expected;
    for (const auto& c : r.commands) {
      if (c.thread == thread) expected.push_back(std::to_string(c.id));
    }
    std::string lane =
        "//" + el("g") + "[@class=\"lane\"][@data-thread=\"" + std::to_string(thread) + "\"]";
    EXPECT_EQ(svg.values(lane, "data-name"), std::vector<std::string>{mmi::lane_name(r, thread)});
    std::string bars = lane + "/" + el("g") + "[@class=\"command\"]";
    EXPECT_EQ(svg.values(bars, "data-id"), expected) << "lane " << thread;
    // Drawn left to right in start order.
    std::vector<std::string> xs = svg.values(bars + "/" + el("rect") + "[@class=\"bar\"]", "x");
    ASSERT_EQ(xs.size(), expected.size());
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(std::stod(xs[i - 1]), std::stod(xs[i]));
  }
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"command\"]", "data-id").size(),
            r.commands.size());

  std::vector<std::string> indices;
  std::vector<std::string> outcomes;
  for (const auto& q : r.requests) {
    if (!q.start_ms) continue;
    indices.push_back(std::to_string(q.index));
    outcomes.emplace_back(mmi::outcome_name(q.result));
  }
  std::string bands = "//" + el("g") + "[@class=\"request\"]";
  EXPECT_EQ(svg.values(bands, "data-index"), indices);
  EXPECT_EQ(svg.values(bands, "data-outcome"), outcomes);
  // The table lists every request, those that did not run too.
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"table-row\"]", "data-outcome").size(),
            r.requests.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TimelineSvg,
                         ::testing::Values("normal_overlap.jsonl", "connect_5g_fail.jsonl",
                                           "long_idle.jsonl", "sim_connect_5g_never.jsonl"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The failed connect: the select, the 1.7 s the access point is given,
// then five checks 100 ms apart, each gap labelled with its length.
TEST_F(TimelineSvg, FailedConnectShowsItsFiveChecksAndTheirPauses) {
  run r = load("connect_5g_fail.jsonl");
  svg_file svg(mmi::timeline_svg(r));
  std::string lane = "//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]";
  EXPECT_EQ(svg.values(lane + "/" + el("g") + "[@class=\"command\"]", "data-id").size(), 6U);
  EXPECT_EQ(svg.texts(lane + "/" + el("text") + "[@class=\"gap-label\"]"),
            (std::vector<std::string>{"1.70s", "100ms", "100ms", "100ms", "100ms"}));
  // The script expected "= pass": the reason is the verdict, as mmi-host's
  // own picture of the run says.
  EXPECT_EQ(svg.texts("//" + el("text") + "[@class=\"band-label\"]"),
            std::vector<std::string>{"1 connect 5G: fail: verdict -1"});
}

// A request that hung until --timeout: its stretch without events is
// compressed, but never below the widest request that passed, and its band
// names the command it hung in, in the picture and in its hover text.
TEST_F(TimelineSvg, TimedOutRequestIsTheWidestAndSaysWhy) {
  run r = load("scan_timeout.jsonl");
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  std::string band = "//" + el("g") + "[@class=\"request\"]";
  std::vector<std::string> outcomes = svg.values(band, "data-outcome");
  std::vector<std::string> widths =
      svg.values(band + "/" + el("rect") + "[@class=\"band-head\"]", "width");
  ASSERT_EQ(outcomes, (std::vector<std::string>{"pass", "pass", "timeout"}));
  ASSERT_EQ(widths.size(), 3U);
  double timed_out = std::stod(widths[2]);
  EXPECT_GT(timed_out, std::stod(widths[0]));
  EXPECT_GT(timed_out, std::stod(widths[1]));
  std::vector<std::string> labels = svg.texts("//" + el("text") + "[@class=\"band-label\"]");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "3 state: timed out in: iwlist wlan0 scan"),
            labels.end());
  std::vector<std::string> hover = svg.texts(band + "[@data-outcome=\"timeout\"]/" + el("title"));
  ASSERT_EQ(hover.size(), 1U);
  EXPECT_NE(hover[0].find("timed out in: iwlist wlan0 scan"), std::string::npos) << hover[0];
}

// The same from a real run's report (the simulated phone with an access
// point that never associates, on the real clock, so its commands take
// time): the timings are the module's own.
TEST_F(TimelineSvg, RecordedFailedConnectShowsItsFiveChecksAndTheirPauses) {
  run r = load("sim_connect_5g_never.jsonl");
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"request\"]", "data-outcome"),
            (std::vector<std::string>{"pass", "fail"}));
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"lane\"]", "data-name"),
            (std::vector<std::string>{"request thread", "thread 1: pronto on"}));
  std::vector<std::string> connect;
  for (const auto& c : r.commands) {
    if (c.thread == 0 && c.start_ms >= *r.requests[1].start_ms) connect.push_back(c.text);
  }
  ASSERT_EQ(connect.size(), 6U);
  EXPECT_EQ(connect[0], "iwconfig wlan0 essid 'VontarTest_5G'");
  for (std::size_t i = 1; i < connect.size(); ++i)
    EXPECT_NE(connect[i].find("grep -q Not-Associated"), std::string::npos);
  // The select's 1.7 s for the access point, then 100 ms after each check:
  // a gap runs from a command's end to the next one's start, so the real
  // clock's few tenths of a millisecond more round away in the labels.
  EXPECT_EQ(svg.texts("//" + el("g") + "[@class=\"lane\"][@data-thread=\"0\"]/" + el("text") +
                      "[@class=\"gap-label\"]"),
            (std::vector<std::string>{"1.70s", "100ms", "100ms", "100ms", "100ms"}));
}

// Overlapping commands on one thread (a popen stream still open while the
// thread runs another line) go on rows of their own within the lane.
TEST_F(TimelineSvg, OverlappingCommandsOfOneThreadTakeSeparateRows) {
  run r = from_text(
      R"({"record":"request","index":1,"line":1,"text":"rx 36 report","start_ms":0,"end_ms":90,"replies":[],"verdict":0,"outcome":"pass","commands":[)"
      R"({"id":1,"thread":0,"call":"popen","text":"athtestcmd -i wlan0 --rx report","start_ms":1,"end_ms":80,"status":0,"exit_code":0},)"
      R"({"id":2,"thread":0,"call":"system","text":"iwpriv wlan0 ftm 1","start_ms":10,"end_ms":20,"status":0,"exit_code":0}]})"
      "\n");
  svg_file svg(mmi::timeline_svg(r));
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"command\"]", "data-row"),
            (std::vector<std::string>{"0", "1"}));
}

// On the simulated clock a command takes no time: its bar is still drawn
// a few pixels wide, inside the plot, at the run's first and last instant
// as between them.
TEST_F(TimelineSvg, ACommandOfNoTimeIsABarInsideThePlot) {
  run r = from_text(
      R"({"record":"request","index":1,"line":1,"text":"tx 11b 1","start_ms":1000,"end_ms":1500,"replies":[],"verdict":0,"outcome":"pass","commands":[)"
      R"({"id":1,"thread":0,"call":"system","text":"wl down","start_ms":1000,"end_ms":1000,"status":0,"exit_code":0},)"
      R"({"id":2,"thread":0,"call":"system","text":"wl up","start_ms":1200,"end_ms":1200,"status":0,"exit_code":0},)"
      R"({"id":3,"thread":1,"call":"system","text":"ifconfig wlan0 up","start_ms":1500,"end_ms":1500,"status":0,"exit_code":0}]})"
      "\n");
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  std::string plot =
      "(//" + el("g") + "[@class=\"lane\"]/" + el("rect") + "[@class=\"lane-bg\"])[1]";
  double left = std::stod(svg.values(plot, "x").at(0));
  double right = left + std::stod(svg.values(plot, "width").at(0));
  std::string bars = "//" + el("g") + "[@class=\"command\"]/" + el("rect") + "[@class=\"bar\"]";
  std::vector<std::string> xs = svg.values(bars, "x");
  std::vector<std::string> widths = svg.values(bars, "width");
  ASSERT_EQ(xs.size(), 3U);
  ASSERT_EQ(widths.size(), 3U);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    SCOPED_TRACE("command " + std::to_string(i + 1));
    EXPECT_GT(std::stod(widths[i]), 0);
    EXPECT_GE(std::stod(xs[i]), left);
    EXPECT_LE(std::stod(xs[i]) + std::stod(widths[i]), right);
  }
  EXPECT_LT(std::stod(xs[0]), std::stod(xs[1]));
  EXPECT_LT(std::stod(xs[1]), std::stod(xs[2]));
}

// Several tick labels, 80 px apart along a stretch to scale (closer only
// across a compressed stretch, never touching), for a 2 s run and for a
// 10 min run, whose long stretches without events are drawn compressed
// and say so.
TEST_F(TimelineSvg, TicksStayReadableAndLongStretchesAreCompressed) {
  struct row {
    const char* fixture;
    std::size_t compressed;
    const char* first_ticks;  // the first labels, joined by blanks
    double min_spacing;
  };
  const row rows[] = {
      {"connect_5g_fail.jsonl", 0, "0.0 s 0.2 s 0.4 s", 80},
      {"long_idle.jsonl", 2, "0:00 0:01 0:02", 40},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.fixture);
    run r = load(c.fixture);
    svg_file svg(mmi::timeline_svg(r));
    std::vector<std::string> xs = svg.values("//" + el("text") + "[@class=\"tick-label\"]", "x");
    std::vector<std::string> labels = svg.texts("//" + el("text") + "[@class=\"tick-label\"]");
    ASSERT_GE(labels.size(), 5U);
    EXPECT_EQ(labels[0] + " " + labels[1] + " " + labels[2], c.first_ticks);
    for (std::size_t i = 1; i < xs.size(); ++i)
      EXPECT_GE(std::stod(xs[i]) - std::stod(xs[i - 1]), c.min_spacing);
    EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"compressed\"]", "data-from-ms").size(),
              c.compressed);
    EXPECT_EQ(svg.texts("//" + el("text") + "[@class=\"break-label\"]").size(), c.compressed);
  }
}

// Events months apart and none compressed (they are evenly spread): the
// ticks still keep their distance, rather than a grid line every half hour
// (half a million lines, 57 MB).
TEST_F(TimelineSvg, TicksStayApartOverMonths) {
  std::string text = R"({"record":"header","start_ms":0})"
                     "\n";
  for (int k = 1; k <= 100; ++k) {
    text += R"({"record":"request","index":)" + std::to_string(k) +
            R"(,"text":"state","start_ms":)" + std::to_string(k * 9.9e9) + R"(,"end_ms":)" +
            std::to_string(k * 9.9e9 + 500) +
            R"(,"outcome":"pass","verdict":0})"
            "\n";
  }
  bool ok = false;
  run r = from_text(text, &ok);
  ASSERT_TRUE(ok);
  std::string drawn = mmi::timeline_svg(r);
  EXPECT_LT(drawn.size(), 200U * 1024);
  svg_file svg(drawn);
  std::vector<std::string> xs = svg.values("//" + el("text") + "[@class=\"tick-label\"]", "x");
  ASSERT_GE(xs.size(), 3U);
  EXPECT_LE(xs.size(), 16U);
  for (std::size_t i = 1; i < xs.size(); ++i)
    EXPECT_GE(std::stod(xs[i]) - std::stod(xs[i - 1]), 80);
}

TEST(TimeMap, IsMonotonicInsideThePlotAndShrinksOnlyQuietStretches) {
  run r = load("long_idle.jsonl");
  mmi::time_map map(r, 100, 1000);
  double previous = 0;
  for (int step = 0; mmi::first_ms(r) + step * 250.0 <= mmi::last_ms(r); ++step) {
    double ms = mmi::first_ms(r) + step * 250.0;
    double x = map.x(ms);
    EXPECT_GE(x, previous);
    EXPECT_GE(x, 100);
    EXPECT_LE(x, 1100);
    previous = x;
  }
  EXPECT_DOUBLE_EQ(map.x(mmi::last_ms(r)), 1100);
  // The 300 s between setting the ESSID and the one check shrinks; the
  // worker's 1 s pauses at the start stay to scale. Both stretches lie in
  // requests that did not pass, so they stay readable: wider than a plain
  // break, and together no more than half the plot.
  int compressed = 0;
  for (const auto& s : map.segments()) {
    if (!s.compressed) continue;
    ++compressed;
    EXPECT_GT(s.x1 - s.x0, 36);
    EXPECT_LE(s.x1 - s.x0, 1000.0 / 2 / 2 + 1e-6);
  }
  EXPECT_EQ(compressed, 2);
  EXPECT_NEAR(map.x(101020) - map.x(100020), 1000 * map.px_per_ms(), 0.01);
  EXPECT_LE(map.x(403800) - map.x(103110), 1000.0 / 2 / 2 + 1e-6);
}

TEST(RunReport, MergesLaterEndsAndThreadEndsById) {
  run r = load("normal_overlap.jsonl");
  ASSERT_EQ(r.commands.size(), 5U);
  const auto& rmmod = r.commands[3];  // ended after its request, in the next record
  EXPECT_EQ(rmmod.id, 4);
  EXPECT_EQ(rmmod.text, "rmmod wlan");
  EXPECT_EQ(rmmod.thread, 2);
  ASSERT_TRUE(rmmod.end_ms.has_value());
  EXPECT_EQ(*rmmod.end_ms, 11150.0);
  EXPECT_EQ(rmmod.exit_code, 0);
  ASSERT_EQ(r.threads.size(), 2U);
  EXPECT_EQ(r.threads[1].start_ms, 10904.0);
  EXPECT_EQ(r.threads[1].end_ms, 11151.0);
  EXPECT_EQ(mmi::lane_threads(r), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.requests.size(), 4U);
  EXPECT_EQ(r.requests[1].replies.size(), 2U);
  EXPECT_TRUE(r.end.has_value());

  run timed_out = load("long_idle.jsonl");
  EXPECT_EQ(timed_out.commands[5].signal, 15);  // from the closing record's ends
  EXPECT_FALSE(timed_out.commands[2].end_ms.has_value());
  EXPECT_FALSE(timed_out.requests[3].start_ms.has_value());
  EXPECT_EQ(timed_out.requests[3].result, mmi::outcome::not_run);
}

TEST(RunReport, RejectsWhatIsNoReportButKeepsWhatAKilledRunLeft) {
  const std::string header = R"({"record":"header","start_ms":5.0})"
                             "\n";
  const std::string request =
      R"({"record":"request","index":1,"text":"on","start_ms":6,"end_ms":7,"outcome":"pass","verdict":0,"commands":[{"id":1,"thread":1,"call":"system","text":"insmod x","start_ms":6.5}]})"
      "\n";
  struct row {
    std::string text;
    bool ok;
    const char* error;
    std::size_t requests;
  };
  const row rows[] = {
      {header + request, true, "", 1},
      {header + "\n" + request, true, "", 1},
      // killed while writing the second record: the first stays
      {header + request + R"({"record":"request","index":2,"te)", true, "", 1},
      {header + "{not json}\n" + request, false, "line 2: not JSON", 0},
      {header + R"({"record":"summary"})"
                "\n",
       false, "line 2: unknown record kind \"summary\"", 0},
      {header + R"({"record":"end","ends":[{"end_ms":3}]})"
                "\n",
       false, "line 2: an end without id", 0},
      {header + R"({"record":"request","commands":[{"id":1}]})"
                "\n",
       false, "line 2: a command without id or start_ms", 0},
      {"[1,2]\n", false, "line 1: not a JSON object", 0},
      // Times no run gives.
      {R"({"record":"header","start_ms":-5})"
       "\n",
       false, "line 1: the header: a time outside 0 to 1e12 ms", 0},
      {header + R"({"record":"request","index":1,"start_ms":6,"end_ms":1e20})"
                "\n",
       false, "line 2: request 1: a time outside 0 to 1e12 ms", 0},
      {header + R"({"record":"request","index":1,"start_ms":6,"duration_ms":-1})"
                "\n",
       false, "line 2: request 1: ends before it starts", 0},
      {header + R"({"record":"end","commands":[{"id":4,"start_ms":9,"end_ms":8}]})"
                "\n",
       false, "line 2: command 4: ends before it starts", 0},
      {header + R"({"record":"end","threads":[{"id":2,"start_ms":1e13}]})"
                "\n",
       false, "line 2: thread 2: a time outside 0 to 1e12 ms", 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.text);
    bool ok = false;
    std::string error;
    run r = from_text(c.text, &ok, &error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.error);
    if (c.ok) {
      EXPECT_EQ(r.requests.size(), c.requests);
    }
  }
}

// A worker whose lines fit no row of the role table is a plain worker. (The
// roles themselves are named from real runs' command lines: end_to_end_test.)
TEST(RunReport, AWorkerNoRoleFitsIsAWorker) {
  run r;
  mmi::command sleeping;
  sleeping.id = 1;
  sleeping.thread = 3;
  sleeping.text = "sleep 1";
  r.commands.push_back(sleeping);
  EXPECT_EQ(mmi::thread_role(r, 3), "worker");
  EXPECT_EQ(mmi::thread_role(r, 4), "worker");  // one that ran nothing
  EXPECT_EQ(mmi::lane_name(r, 0), "request thread");
  EXPECT_EQ(mmi::lane_name(load("normal_overlap.jsonl"), 1), "thread 1: pronto on");
}

// Texts come from the phone's tools and may hold anything: the picture
// stays well-formed XML and shows control characters visibly.
// The headline names the run's phone, station and script from its header;
// a report without them (format 1) names none.
TEST_F(TimelineSvg, TheHeadlineNamesThePhoneStationAndScript) {
  const std::string request =
      R"({"record":"request","index":1,"text":"state","start_ms":0,"end_ms":50,"outcome":"pass"})";
  // clang-format off
  const struct { const char* header; const char* names; } cases[] = {
    {R"("station":"ST2","phone":"P17","requests_from":"file","script":"/srv/line/wcn-factory.txt")",
                                                     ", phone P17, station ST2, script wcn-factory.txt: "},
    {R"("station":null,"phone":"P17","requests_from":"stdin","script":"-")",
                                                     ", phone P17, script standard input: "},
    {R"("station":"ST2","phone":null,"requests_from":"arguments","script":null)",
                                                     ", station ST2, script arguments: "},
    {R"("phone":"P<1>")",                            ", phone P<1>: "},
    {R"("format":1)",                                ": "},
  };
  // clang-format on
  for (const auto& c : cases) {
    run r = from_text(R"({"record":"header","start_utc":"2026-12-20T09:30:00.000Z",)" +
                      std::string(c.header) + "}\n" + request + "\n");
    svg_file svg(mmi::timeline_svg(r));
    ASSERT_TRUE(svg.well_formed()) << c.header;
    std::vector<std::string> headline = svg.texts("//" + el("text") + "[@class=\"headline\"]");
    ASSERT_EQ(headline.size(), 1U) << c.header;
    EXPECT_EQ(headline[0].substr(0, headline[0].find(" requests")),
              "mmi-host run 2026-12-20T09:30:00.000Z" + std::string(c.names) + "1")
        << c.header;
  }
}

// The table says why each request did not pass, so that a band too
// narrow for its reason is read there: the first cause, the module's
// verdict where no other, the command a timeout hung in; nothing for a
// pass or a request not run.
TEST_F(TimelineSvg, TheTableSaysWhyEachRequestDidNotPass) {
  run r = from_text(
      R"({"record":"request","index":1,"text":"testmode on","start_ms":0,"end_ms":50,"outcome":"pass","verdict":0})"
      "\n"
      R"({"record":"request","index":2,"text":"rx 36 report","start_ms":60,"end_ms":70,"outcome":"fail","verdict":0,)"
      R"("measurements":[{"name":"rx_good","value":3,"unit":"packets","low":900,"high":null,"outcome":"fail",)"
      R"("reason":"rx_good 3 packets is below its low limit 900"}]})"
      "\n"
      R"({"record":"request","index":3,"text":"connect 5G","start_ms":80,"end_ms":90,"outcome":"fail","verdict":-1})"
      "\n"
      R"({"record":"request","index":4,"text":"state","start_ms":100,"end_ms":5100,"outcome":"timeout",)"
      R"("commands":[{"id":1,"thread":0,"call":"popen","text":"iwlist wlan0 scan","start_ms":101}]})"
      "\n"
      R"({"record":"request","index":5,"text":"testmode off","outcome":"not_run"})"
      "\n");
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  std::vector<std::string> rows = svg.texts("//" + el("text") + "[@class=\"table-label\"]");
  ASSERT_EQ(rows.size(), 5U);
  // clang-format off
  const char* const reasons[] = {
    nullptr,
    "rx_good 3 packets is below its low limit 900",
    "verdict fail",
    "timed out in: iwlist wlan0 scan",
    nullptr,
  };
  // clang-format on
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string row = rows[i];
    row.erase(row.find_last_not_of(' ') + 1);
    if (reasons[i] == nullptr) {
      EXPECT_EQ(row.find("  ", row.rfind(i == 0 ? "at " : "not run")), std::string::npos) << row;
    } else {
      std::string reason = reasons[i];
      ASSERT_GE(row.size(), reason.size()) << row;
      EXPECT_EQ(row.substr(row.size() - reason.size()), reason) << row;
    }
  }
}

TEST_F(TimelineSvg, EscapesWhatTheToolsPrinted) {
  run r = from_text(
      R"({"record":"request","index":1,"text":"state <&>","start_ms":0,"end_ms":50,"outcome":"fail","verdict":-1,)"
      R"("replies":[{"ms":40,"text":"count: \u0001\u001b[0m \"6\" & <b>\n"}],)"
      R"("commands":[{"id":1,"thread":0,"call":"popen","text":"echo '<x>' && printf \"\\t\"","start_ms":1,"end_ms":30,"status":0,"exit_code":0}]})"
      "\n");
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  std::vector<std::string> titles =
      svg.texts("//" + el("path") + "[@class=\"reply\"]/" + el("title"));
  ASSERT_EQ(titles.size(), 1U);
  EXPECT_NE(titles[0].find("count: \\x01\\x1B[0m \"6\" & <b>"), std::string::npos) << titles[0];
  EXPECT_EQ(svg.texts("//" + el("g") + "[@class=\"command\"]/" + el("title")).at(0).substr(0, 26),
            "echo '<x>' && printf \"\\t\"\n");
}

}  // namespace
