// mmi-timeline: draws a run from its report (mmi-host --report), for a run
// made elsewhere, such as on a phone.
//
//   mmi-timeline [--svg FILE] [--trace-events FILE] [REPORT]
//   mmi-timeline --version
//
// REPORT missing or "-": standard input. FILE "-": standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "mmi_version.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_writer.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

constexpr char kUsage[] =
    "usage: mmi-timeline [--svg FILE] [--trace-events FILE] [REPORT]\n"
    "  Reads the JSON Lines report of an mmi-host run (mmi-host --report FILE;\n"
    "  standard input when REPORT is missing or -) and writes:\n"
    "  --svg FILE           the run as a picture: a lane per thread, a bar per command,\n"
    "                       the requests as bands coloured by outcome\n"
    "  --trace-events FILE  the run in the trace-event JSON format (Perfetto, chrome://tracing)\n"
    "  FILE - is standard output.\n"
    "  --version            mmi-timeline's version\n";

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "mmi-timeline: %s\n%s", reason.c_str(), kUsage);
  return kUsageError;
}

// "-" is standard output; an empty path, nothing.
bool open_output(const std::string& path, int* fd) {
  if (path.empty()) return true;
  *fd = path == "-" ? 1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (*fd < 0)
    std::fprintf(stderr, "mmi-timeline: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return *fd >= 0;
}

struct command_line {
  std::string svg_path;
  std::string trace_path;
  std::string report_path;
};

// Why the outputs would overwrite each other or the report, or "".
std::string outputs_problem(const command_line& line) {
  if (line.svg_path == "-" && line.trace_path == "-")
    return "--svg and --trace-events are both standard output";
  auto identity = [](const std::string& path, int standard_fd) {
    return path.empty() || path == "-" ? mmi::identity_of_descriptor(standard_fd)
                                       : mmi::identity_of_path(path);
  };
  std::vector<mmi::named_file> outputs;
  if (!line.svg_path.empty()) outputs.push_back({"--svg", identity(line.svg_path, 1)});
  if (!line.trace_path.empty()) outputs.push_back({"--trace-events", identity(line.trace_path, 1)});
  return mmi::shared_file_problem(outputs, {{"the report", identity(line.report_path, 0)}});
}

// -1 when the run goes on, else the exit status (--help, a usage error).
int parse(int argc, char** argv, command_line* line) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("mmi-timeline %s\n", MMI_VERSION_TEXT);
      return 0;
    }
    if (arg == "--svg" || arg == "--trace-events") {
      if (i + 1 == argc) return usage_error(arg + " needs a FILE");
      (arg == "--svg" ? line->svg_path : line->trace_path) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else if (!line->report_path.empty()) {
      return usage_error("one REPORT only");
    } else {
      line->report_path = arg;
    }
  }
  if (line->svg_path.empty() && line->trace_path.empty()) {
    return usage_error("nothing to write: give --svg or --trace-events");
  }
  if (std::string problem = outputs_problem(*line); !problem.empty()) return usage_error(problem);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  command_line line;
  if (int status = parse(argc, argv, &line); status >= 0) return status;
  const std::string& svg_path = line.svg_path;
  const std::string& trace_path = line.trace_path;
  const std::string& report_path = line.report_path;

  mmi::run run;
  std::string error;
  bool read;
  if (report_path.empty() || report_path == "-") {
    read = mmi::read_report(std::cin, &run, &error);
  } else {
    struct stat info {};
    if (stat(report_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "mmi-timeline: cannot read %s: a directory, not a report\n",
                   report_path.c_str());
      return kFailed;
    }
    std::ifstream in(report_path);
    if (!in) {
      std::fprintf(stderr, "mmi-timeline: cannot read %s: %s\n", report_path.c_str(),
                   std::strerror(errno));
      return kFailed;
    }
    read = mmi::read_report(in, &run, &error);
  }
  if (!read) {
    std::fprintf(stderr, "mmi-timeline: %s: %s\n",
                 report_path.empty() ? "standard input" : report_path.c_str(), error.c_str());
    return kFailed;
  }
  const char* source = report_path.empty() ? "standard input" : report_path.c_str();
  if (!run.begun) {
    std::fprintf(stderr, "mmi-timeline: %s: no header record: empty, or not a report\n", source);
    return kFailed;
  }
  int svg_fd = -1;
  int trace_fd = -1;
  if (!open_output(svg_path, &svg_fd) || !open_output(trace_path, &trace_fd)) return kFailed;
  bool written = mmi::write_timeline(run, svg_fd, trace_fd, &error);
  for (int fd : {svg_fd, trace_fd}) {
    if (fd > 2 && close(fd) != 0 && written) {
      written = false;
      error = std::string("cannot write: ") + std::strerror(errno);
    }
  }
  if (!written) {
    std::fprintf(stderr, "mmi-timeline: %s\n", error.c_str());
    return kFailed;
  }
  // A run killed before its end: drawn as far as it goes, and said.
  if (!run.end) {
    std::fprintf(stderr, "mmi-timeline: %s: cut short (no end record); drawn as far as it goes\n",
                 source);
    return kFailed;
  }
  return 0;
}
