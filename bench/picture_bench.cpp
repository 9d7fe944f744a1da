// mmi-bench-picture: the picture of a long run at 10^3 and 10^4 requests,
// from made-up reports (tests/timeline/long_report.h) of scans on the
// request thread and of switches of the radio (a worker thread each), a
// failure every thousand: reading the report, drawing the picture, the
// picture's size and how long Chromium takes to render it, side by side.
//
//   mmi-bench-picture [--quick] [--runs N] [--chromium PATH]
//
// Reading and drawing are timed in process (median of the runs); Chromium
// as a whole process, from its start to its exit with the screenshot
// written, a window as large as the picture, beside the same for a blank
// picture (what the browser's start-up costs alone). --quick: 10^3
// requests, one run. It reports and never judges a time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "common/clock.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"
#include "common/write_all.h"
#include "tests/timeline/long_report.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_svg.h"

namespace {

using mmi::monotonic_ms;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One Chromium must never hold the benchmark for good.
constexpr const char* kChromiumLimitSeconds = "600";

struct options {
  bool quick = false;
  int runs = 5;
  std::string chromium = "chromium";
};

bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      o->quick = true;
      o->runs = 1;
    } else if (arg == "--runs" && i + 1 < argc) {
      o->runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (arg == "--chromium" && i + 1 < argc) {
      o->chromium = argv[++i];
    } else {
      std::fprintf(stderr, "usage: mmi-bench-picture [--quick] [--runs N] [--chromium PATH]\n");
      return false;
    }
  }
  return true;
}

// The screenshot of the picture at path, the window its size: the whole
// process's milliseconds, or a negative number when it failed.
double chromium_ms(const options& o, const std::string& dir, const std::string& svg,
                   double height) {
  std::string profile = dir + "/profile";
  mmi_bench::child job;
  job.argv = {"timeout",
              kChromiumLimitSeconds,
              o.chromium,
              "--headless",
              "--disable-gpu",
              "--no-first-run",
              "--disable-background-networking",
              "--disable-component-update",
              "--disable-sync",
              "--hide-scrollbars",
              "--user-data-dir=" + profile};
  if (geteuid() == 0) job.argv.emplace_back("--no-sandbox");  // it refuses root with its sandbox
  job.argv.push_back("--window-size=1500," + std::to_string(static_cast<int>(height) + 40));
  job.argv.push_back("--screenshot=" + dir + "/shot.png");
  job.argv.push_back("file://" + svg);
  unlink((dir + "/shot.png").c_str());
  mmi_bench::child_result result = mmi_bench::run_child(job);
  mmi::remove_tree(profile);
  bool shot = access((dir + "/shot.png").c_str(), R_OK) == 0;
  return result.exit_status == 0 && shot ? result.wall_ms : -1;
}

double picture_height(const std::string& svg_text) {
  std::size_t at = svg_text.find("height=\"");
  return at == std::string::npos ? 0 : std::strtod(svg_text.c_str() + at + 8, nullptr);
}

std::string ms_text(double ms) {
  char text[32];
  if (ms < 0) return "failed";
  std::snprintf(text, sizeof text,
                ms < 100     ? "%.1f ms"
                : ms < 10000 ? "%.0f ms"
                             : "%.1f s",
                ms < 10000 ? ms : ms / 1000);
  return text;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, &o)) return 2;
  std::string temp_error;  // why it could not be made
  std::string dir = mmi::make_temp_dir("mmi-picture", &temp_error);
  std::printf("%s\n", mmi_bench::machine_summary().c_str());
  std::printf("median of %d runs; Chromium: %s, whole process, window as large as the picture\n\n",
              o.runs, o.chromium.c_str());

  // What the browser's start-up and a screenshot cost alone.
  std::string blank = dir + "/blank.svg";
  mmi_bench::write_file(
      blank, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1460\" height=\"100\"/>\n");
  std::vector<double> blank_ms;
  blank_ms.reserve(o.runs);
  for (int run = 0; run < o.runs; ++run) blank_ms.push_back(chromium_ms(o, dir, blank, 100));
  bool browser = *std::min_element(blank_ms.begin(), blank_ms.end()) >= 0;
  if (!browser)
    std::printf("Chromium (%s) did not run: its columns are left empty\n\n", o.chromium.c_str());

  std::printf(
      "| requests | shape | read | draw | picture | height | Chromium | of which start-up |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|\n");
  std::vector<int> sizes = o.quick ? std::vector<int>{1000} : std::vector<int>{1000, 10000};
  int status = 0;
  for (int requests : sizes) {
    for (bool workers : {false, true}) {
      std::string report = dir + "/report.jsonl";
      mmi_bench::write_file(report, mmi_timeline_test::long_report({requests, workers, 1000}));
      std::vector<double> read_ms;
      std::vector<double> draw_ms;
      std::string svg = dir + "/picture.svg";
      for (int run = 0; run < o.runs; ++run) {
        mmi::run r;
        std::string error;
        std::ifstream in(report);
        double began = monotonic_ms();
        if (!mmi::read_report(in, &r, &error)) {
          std::fprintf(stderr, "mmi-bench-picture: %s\n", error.c_str());
          return 1;
        }
        read_ms.push_back(monotonic_ms() - began);
        int fd = open(svg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        began = monotonic_ms();
        bool drawn = mmi::write_timeline_svg(r, [fd](const std::string& piece) {
          return mmi::deliver(fd, piece.data(), piece.size()) == 0;
        });
        close(fd);
        draw_ms.push_back(monotonic_ms() - began);
        if (!drawn) {
          std::fprintf(stderr, "mmi-bench-picture: cannot write %s\n", svg.c_str());
          return 1;
        }
      }
      std::string text = mmi::file_text(svg);
      double height = picture_height(text);
      std::vector<double> render_ms;
      for (int run = 0; browser && run < o.runs; ++run)
        render_ms.push_back(chromium_ms(o, dir, svg, height));
      std::string rendered = "-";
      if (browser) {
        bool failed = *std::min_element(render_ms.begin(), render_ms.end()) < 0;
        rendered = ms_text(failed ? -1 : median(render_ms));
        if (failed) status = 1;
      }
      std::printf("| %d | %s | %s | %s | %.0f kB | %.0f px | %s | %s |\n", requests,
                  workers ? "on/off, a worker each" : "state", ms_text(median(read_ms)).c_str(),
                  ms_text(median(draw_ms)).c_str(), static_cast<double>(text.size()) / 1000, height,
                  rendered.c_str(), browser ? ms_text(median(blank_ms)).c_str() : "-");
      std::fflush(stdout);
    }
  }
  mmi::remove_tree(dir);
  return status;
}
