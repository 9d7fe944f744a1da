// A long run's picture, from made-up reports of 10^4 requests read from a
// file (long_report.h): bounded in size and in what a browser must lay
// out, written in pieces, with an overview of the whole run, every failed
// request drawn in detail with its neighbours, worker threads sharing
// lanes, and the table limited to what did not pass. Also which parts are
// drawn in detail, and which threads share a lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/timeline/long_report.h"
#include "tests/timeline/svg_query.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_svg.h"
#include "tools/report/timeline_view.h"

namespace {

using mmi_timeline_test::el;
using mmi_timeline_test::long_run_shape;
using mmi_timeline_test::svg_file;

// The picture of a made-up report, written to a file and read back as
// mmi-timeline reads one; the pieces it came in.
struct drawn_long_run {
  mmi::run run;
  std::string svg;
  std::vector<std::size_t> pieces;
};

drawn_long_run draw(const long_run_shape& shape) {
  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/long.jsonl";
  std::ofstream(path) << mmi_timeline_test::long_report(shape);
  drawn_long_run drawn;
  std::ifstream in(path);
  std::string error;
  EXPECT_TRUE(mmi::read_report(in, &drawn.run, &error)) << error;
  EXPECT_TRUE(mmi::write_timeline_svg(drawn.run, [&drawn](const std::string& piece) {
    drawn.svg += piece;
    drawn.pieces.push_back(piece.size());
    return true;
  }));
  return drawn;
}

std::vector<std::string> failed_indices(const mmi::run& r) {
  std::vector<std::string> indices;
  for (const auto& q : r.requests) {
    if (q.result != mmi::outcome::pass) indices.push_back(std::to_string(q.index));
  }
  return indices;
}

int sum(const std::vector<std::string>& numbers) {
  return std::accumulate(numbers.begin(), numbers.end(), 0,
                         [](int total, const std::string& n) { return total + std::stoi(n); });
}

class LongRunPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mmi_timeline_test::have_xmllint())
      GTEST_SKIP() << "xmllint is not installed (libxml2-utils, in tests/timeline/packages.txt)";
  }
};

TEST_F(LongRunPicture, TenThousandScansStayBoundedAndShowEveryFailure) {
  drawn_long_run drawn = draw({10000, false, 1000});
  std::vector<std::string> failed = failed_indices(drawn.run);
  ASSERT_EQ(failed.size(), 10U);

  // Drawn whole, 10^4 requests made a 12.7 MB picture 75,000 px tall.
  EXPECT_LT(drawn.svg.size(), 400U * 1024);
  // Written as it is drawn: in pieces, none much above the piece size.
  EXPECT_GT(drawn.pieces.size(), 1U);
  EXPECT_LE(*std::max_element(drawn.pieces.begin(), drawn.pieces.end()), 2U * 65536);

  svg_file svg(drawn.svg);
  ASSERT_TRUE(svg.well_formed());
  EXPECT_LT(std::stod(svg.values("/" + el("svg"), "height").at(0)), 4000);
  EXPECT_LT(svg.count("//" + el("title")), 500);

  // The overview: one strip; each failure marked on it.
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"overview\"]", "class").size(), 1U);
  std::string marks = "//" + el("g") + "[@class=\"overview-mark\"]";
  EXPECT_EQ(svg.values(marks, "data-first"), failed);
  EXPECT_EQ(sum(svg.values(marks, "data-count")), 10);

  // Each failure in detail, with its neighbours (the last has none after it).
  std::string parts = "//" + el("g") + "[@class=\"detail\"]";
  EXPECT_EQ(svg.values(parts, "data-first").size(), 10U);
  EXPECT_EQ(svg.values(parts + "//" + el("g") + "[@class=\"request\"][@data-outcome=\"fail\"]",
                       "data-index"),
            failed);
  EXPECT_EQ(svg.values(parts + "//" + el("g") + "[@class=\"request\"]", "data-index").size(),
            9U * 5 + 3);

  // The table: the failures only, and how many passed are not listed.
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"table-row\"]", "data-index"), failed);
  EXPECT_EQ(svg.texts("//" + el("text") + "[@class=\"table-left-out\"]"),
            std::vector<std::string>{"not listed: 9990 requests that passed"});
}

TEST_F(LongRunPicture, TenThousandSwitchesOfTheRadioReuseTheWorkersLanes) {
  drawn_long_run drawn = draw({10000, true, 1000});
  EXPECT_EQ(mmi::lane_threads(drawn.run).size(), 10001U);  // a thread per request
  EXPECT_LT(drawn.svg.size(), 400U * 1024);
  svg_file svg(drawn.svg);
  ASSERT_TRUE(svg.well_formed());
  std::string parts = "//" + el("g") + "[@class=\"detail\"]";
  std::size_t part_count = svg.values(parts, "data-first").size();
  ASSERT_EQ(part_count, 10U);
  // The request thread and one lane the workers take turns on, per part.
  std::string lanes = parts + "/" + el("g") + "[@class=\"lane\"]";
  EXPECT_EQ(svg.values(lanes, "data-thread").size(), 2 * part_count);
  std::vector<std::string> shared = svg.values(lanes, "data-threads");
  ASSERT_EQ(shared.size(), part_count);
  EXPECT_EQ(shared[0], "998 999 1000 1001 1002");
  // Every bar is in the lane of its thread.
  for (const std::string& threads : shared) {
    std::string lane = lanes + "[@data-threads=\"" + threads + "\"]";
    for (const std::string& drawn_thread :
         svg.values(lane + "/" + el("g") + "[@class=\"command\"]", "data-thread")) {
      EXPECT_NE((" " + threads + " ").find(" " + drawn_thread + " "), std::string::npos)
          << drawn_thread << " in " << threads;
    }
  }
  EXPECT_EQ(svg.values(parts + "//" + el("g") + "[@class=\"request\"][@data-outcome=\"fail\"]",
                       "data-index"),
            failed_indices(drawn.run));
}

// A writer whose file refuses the first piece hears of it and stops.
TEST(LongRunPictureWriting, StopsAtThePieceItsFileRefused) {
  mmi::run r;
  std::istringstream in(mmi_timeline_test::long_report({2000, false, 100}));
  std::string error;
  ASSERT_TRUE(mmi::read_report(in, &r, &error)) << error;
  int pieces = 0;
  EXPECT_FALSE(mmi::write_timeline_svg(r, [&pieces](const std::string&) { return ++pieces < 1; }));
  EXPECT_EQ(pieces, 1);
}

// A run of requests, passing but for those at the given indices (and those
// that time out); those past ran_until did not run.
mmi::run run_of(int requests, const std::set<int>& failing, int ran_until = 1 << 30,
                const std::set<int>& timing_out = {}) {
  mmi::run r;
  for (int k = 1; k <= requests; ++k) {
    mmi::request q;
    q.index = k;
    if (k <= ran_until) {
      q.start_ms = k * 100.0;
      q.end_ms = k * 100.0 + 90;
      q.result = failing.count(k)      ? mmi::outcome::fail
                 : timing_out.count(k) ? mmi::outcome::timeout
                                       : mmi::outcome::pass;
    }
    r.requests.push_back(q);
  }
  return r;
}

// More failures than the table has rows: the request that timed out, which
// ended the run, is listed all the same, and what is left out is counted.
TEST_F(LongRunPicture, TheTableKeepsTheTimeoutPastTheFailuresItHasNoRoomFor) {
  std::set<int> even;
  for (int k = 2; k < 1000; k += 2) even.insert(k);
  mmi::run r = run_of(1100, even, 1000, {1000});
  svg_file svg(mmi::timeline_svg(r));
  ASSERT_TRUE(svg.well_formed());
  std::string rows = "//" + el("g") + "[@class=\"table-row\"]";
  EXPECT_EQ(svg.values(rows, "data-index").size(), 300U);
  EXPECT_EQ(svg.values(rows + "[@data-outcome=\"timeout\"]", "data-index"),
            std::vector<std::string>{"1000"});
  EXPECT_EQ(
      svg.texts("//" + el("text") + "[@class=\"table-left-out\"]"),
      std::vector<std::string>{
          "not listed: 500 requests that passed, 200 that did not pass, 100 that did not run"});
  EXPECT_EQ(svg.values("//" + el("g") + "[@class=\"detail\"]", "data-last").back(), "1000");
}

TEST(DetailWindows, EachFailureWithItsNeighboursMergedUpToASize) {
  std::set<int> every_fiftieth;
  for (int k = 50; k <= 1000; k += 50) every_fiftieth.insert(k);
  std::set<int> up_to_950(every_fiftieth);
  up_to_950.erase(1000);
  std::set<int> ten_to_thirty;
  for (int k = 10; k <= 30; ++k) ten_to_thirty.insert(k);
  struct row {
    const char* what;
    mmi::run r;
    const char* windows;  // request indices, first-last
    int not_shown;
  };
  const row rows[] = {
      {"one failure", run_of(100, {50}), "48-52", 0},
      {"at the start", run_of(100, {1}), "1-3", 0},
      {"at the end", run_of(100, {100}), "98-100", 0},
      {"neighbours that meet", run_of(100, {50, 55}), "48-57", 0},
      {"neighbours that do not", run_of(100, {50, 56}), "48-52 54-58", 0},
      {"a long failing stretch", run_of(100, ten_to_thirty), "8-19 20-31", 0},
      {"more failures than windows", run_of(1000, every_fiftieth),
       "48-52 98-102 148-152 198-202 248-252 298-302 348-352 398-402 448-452 498-502 548-552 "
       "598-602",
       8},
      {"a timeout past them keeps its window", run_of(1000, up_to_950, 1000, {1000}),
       "48-52 98-102 148-152 198-202 248-252 298-302 348-352 398-402 448-452 498-502 548-552 "
       "998-1000",
       8},
      {"requests not run are no neighbours", run_of(20, {10}, 10), "8-10", 0},
      {"none failed: the start and the end", run_of(100, {}), "1-5 96-100", 0},
      {"none failed, a short run", run_of(3, {}), "1-3", 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    mmi::detail_choice chosen = mmi::detail_windows(c.r);
    std::string windows;
    for (const auto& w : chosen.windows) {
      windows += (windows.empty() ? "" : " ") + std::to_string(c.r.requests[w.first].index) + "-" +
                 std::to_string(c.r.requests[w.last].index);
    }
    EXPECT_EQ(windows, c.windows);
    EXPECT_EQ(chosen.not_shown, c.not_shown);
  }
}

mmi::thread_span thread(long id, double from, double to) {
  mmi::thread_span t;
  t.id = id;
  t.start_ms = from;
  t.end_ms = to;
  return t;
}

TEST(LaneGroups, AWorkerTakesTheFirstLaneWhoseThreadsHaveEnded) {
  mmi::run r;
  r.threads = {thread(1, 0, 100), thread(2, 50, 150), thread(3, 120, 200), thread(4, 150, 160)};
  using groups = std::vector<std::vector<int>>;
  EXPECT_EQ(mmi::lane_groups(r, true), (groups{{0}, {1, 3}, {2}, {4}}));
  EXPECT_EQ(mmi::lane_groups(r, false), (groups{{0}, {1}, {2}, {3}, {4}}));
  EXPECT_EQ(mmi::lane_name(r, std::vector<int>{1, 3}), "threads 1, 3: worker");
  EXPECT_EQ(mmi::lane_name(r, std::vector<int>{0}), "request thread");

  // A thread without records of its own is seen from its commands.
  mmi::command rmmod;
  rmmod.id = 1;
  rmmod.thread = 5;
  rmmod.text = "rmmod wlan";
  rmmod.start_ms = 300;
  rmmod.end_ms = 310;
  r.commands.push_back(rmmod);
  EXPECT_EQ(mmi::lane_groups(r, true), (groups{{0}, {1, 3, 5}, {2}, {4}}));
  EXPECT_EQ(mmi::lane_name(r, std::vector<int>{1, 3, 4, 5}), "threads 1, 3-5: worker, pronto off");
}

}  // namespace
