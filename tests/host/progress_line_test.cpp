// The progress line from hand-made runs: its position counts the steps its
// total counts (pauses and left-out requests too), and what the module
// writes while a request runs comes folded into one line above the verdict,
// never over the progress line.
#include "tools/report/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/host_stderr.h"
#include "tests/support/host_run.h"
#include "tests/support/run_events.h"
#include "tests/support/scratch.h"
#include "tools/run/run_core.h"

namespace {

using mmi_test::plan;

// Runs a progress line against a scratch file in place of the terminal. The file keeps every
// drawing, including those a terminal would have overwritten, so the tests can count them and
// check their order.
struct progress_under_test {
  explicit progress_under_test(const mmi::run_setup& setup, bool coloured = false)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
        line(coloured),
        core(setup) {
    // Set before the run begins and put back before fd is closed, so each write of the line has an
    // open file to go to.
    mmi::set_host_stderr(fd);
    core.add_listener(&line);
    core.begin(1000, "2026-12-23T20:13:18.123Z");
  }
  ~progress_under_test() {
    mmi::set_host_stderr(2);
    close(fd);
  }
  progress_under_test(const progress_under_test&) = delete;
  progress_under_test& operator=(const progress_under_test&) = delete;

  std::string text() const { return mmi_test::read_file(path); }

  // dir, path and fd depend on each other in this order. The line is declared before the core that
  // gets its address, and so outlives it.
  mmi_test::scratch_dir dir;
  std::string path = dir.path() + "/stderr.txt";
  int fd;
  mmi::progress_line line;
  mmi::run_core core;
};

struct position_case {
  const char* name;
  std::vector<std::string> only;   // --only
  // "pause" is a keyword of this table: the test turns it into a pause, not a request.
  std::vector<std::string> steps;  // a request's text, or "pause"
  std::vector<std::string> drawn;  // the labels drawn, in order
};

// clang-format off
const position_case kPositions[] = {
  {"PausesBetween",     {},         {"a", "pause", "b", "pause", "c"}, {"[1/5] a", "[3/5] b", "[5/5] c"}},
  {"AFirstPause",       {},         {"pause", "a", "b"},               {"[2/3] a", "[3/3] b"}},
  {"ARequestLeftOut",   {"a", "c"}, {"a", "b", "pause", "c"},          {"[1/4] a", "[4/4] c"}},
};
// clang-format on

TEST(ProgressLine, ThePositionCountsTheStepsTheTotalCounts) {
  for (const position_case& c : kPositions) {
    SCOPED_TRACE(c.name);
    mmi::run_setup setup;
    // The total covers every step, pauses and left-out requests alike: "a, pause, b, pause, c"
    // makes 5.
    setup.planned = static_cast<int>(c.steps.size());
    setup.only = c.only;
    progress_under_test progress(setup);
    double ms = 1100;
    for (const std::string& step : c.steps) {
      mmi::request_plan planned = plan(step);
      if (step == "pause") {
        planned.pause_ms = 100;
        // A pause is reported once, with its beginning and end, and draws no label, yet the next
        // request's position moves on by one.
        progress.core.pause_made(planned, ms, ms + 100);
      } else if (!progress.core.left_out(planned)) {
        progress.core.request_begins(planned, ms, "");
        progress.core.request_returned(0, ms + 1);
        progress.core.expectations_read(planned.expected);
        progress.core.request_done();
      }
      // Longer than a pause's 100 ms, so the steps never overlap.
      ms += 200;
    }
    std::string shown = progress.text();
    std::size_t from = 0;
    for (const std::string& label : c.drawn) {
      // A drawing returns to the start of the line, erases it and writes the label with the time.
      // Searching from the last match on makes the order count.
      std::size_t at = shown.find("\r\033[K" + label + "  0.0 s", from);
      EXPECT_NE(at, std::string::npos) << label << " in order in:\n" << shown;
      // A missing label leaves the position alone, so the ones after it are still looked for.
      from = at == std::string::npos ? from : at + 1;
    }
    std::size_t labels = 0;  // every drawing, the one above among them
    for (std::size_t at = shown.find("\033[K["); at != std::string::npos;
         at = shown.find("\033[K[", at + 1))
      ++labels;
    // Equal counts mean that no step outside the list was drawn, such as a pause or the request
    // left out.
    EXPECT_EQ(labels, c.drawn.size()) << shown;
  }
}

struct fold_case {
  const char* name;
  bool coloured;
  const char* folded;  // as written above the verdict
};

// clang-format off
const fold_case kFolds[] = {
  {"Plain", false, "WIFI rx 36 report first half, second half\n"},
  {"Dim",   true,  "\033[2mWIFI rx 36 report first half, second half\033[0m\n"},
};
// clang-format on

TEST(ProgressLine, TheModulesOutputIsOneLineAboveTheVerdictNotOverTheLine) {
  for (const fold_case& c : kFolds) {
    SCOPED_TRACE(c.name);
    mmi::run_setup setup;
    setup.planned = 1;
    progress_under_test progress(setup, c.coloured);
    int ends[2];
    // Non-blocking, so a read from the drained pipe returns at once while the test still holds the
    // writing end open.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    progress.line.relay_module_output(ends[0]);
    progress.core.request_begins(plan("rx 36 report"), 1100, "");
    // Ends in the middle of a line, so the two halves must be joined across two reads; the line
    // feeds before it become blanks.
    const std::string first = "WIFI\nrx\n36\nreport\nfirst half";
    ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    progress.line.relay(1200);  // the ticker: the pipe is readable
    // 200 ms after the request began at 1100, hence the "0.2 s" below.
    progress.line.tick(1300);
    std::string while_running = progress.text();
    // The output has been relayed but must not show yet, as it would land on the progress line.
    EXPECT_EQ(while_running.find("WIFI"), std::string::npos) << while_running;
    EXPECT_NE(while_running.find("[1/1] rx 36 report  0.2 s"), std::string::npos) << while_running;
    const std::string second = ", second half\n";
    ASSERT_EQ(write(ends[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    // No relay() follows the second write, so the return itself has to fetch what is left in the
    // pipe before the verdict.
    progress.core.request_returned(0, 1400);
    std::string shown = progress.text();
    std::size_t at = shown.find(c.folded);
    // Must hold before going on, because the position is used in the subtraction below.
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.find(c.folded, at + 1), std::string::npos) << shown;  // once
    // The erase sequence is three bytes long; finding it right before the text shows that the
    // progress line was cleared first.
    EXPECT_EQ(shown.substr(at - 3, 3), "\033[K") << shown;  // where the line was erased
    close(ends[1]);
    progress.core.expectations_read({});
    progress.core.request_done();
  }
}

}  // namespace
