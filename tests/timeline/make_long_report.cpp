// Writes the made-up report of a long run (long_report.h) to standard
// output, for the browser check and the picture's benchmark.
//
//   make-long-report REQUESTS [--workers] [--fail-every K]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/timeline/long_report.h"

int main(int argc, char** argv) {
  mmi_timeline_test::long_run_shape shape;
  if (argc < 2) {
    std::fputs("usage: make-long-report REQUESTS [--workers] [--fail-every K]\n", stderr);
    return 2;
  }
  shape.requests = static_cast<int>(std::strtol(argv[1], nullptr, 10));
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--workers") == 0) {
      shape.workers = true;
    } else if (std::strcmp(argv[i], "--fail-every") == 0 && i + 1 < argc) {
      shape.fail_every = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "make-long-report: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::string text = mmi_timeline_test::long_report(shape);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
