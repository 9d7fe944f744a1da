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
#include "common/option_table.h"
#include "mmi_version.h"
#include "tools/report/report_reader.h"
#include "tools/report/timeline_writer.h"

namespace {

// Exit statuses: 1 when the report cannot be read, an output cannot be written or the run was cut
// short; 2 when the command line itself is refused.
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

struct command_line {
  std::string svg_path;
  std::string trace_path;
  std::string report_path;
  bool second_report = false;
  bool help = false;
  bool version = false;
};

// The member is a template argument, so that each instance is a plain function that fits a row of
// kOptions.
template <std::string command_line::*path>
bool set_path(command_line* line, const std::string& value, std::string*) {
  // An option given twice keeps its last value; an empty value counts later as the option not
  // given.
  line->*path = value;
  return true;
}

template <bool command_line::*flag>
bool set_flag(command_line* line, const std::string&, std::string*) {
  line->*flag = true;
  return true;
}

bool add_report(command_line* line, const std::string& argument, bool, std::string*) {
  // The empty path is the mark for "no report yet".
  if (line->report_path.empty()) {
    line->report_path = argument;
  } else {
    line->second_report = true;  // refused after --help had its say
  }
  return true;
}

// clang-format off
const mmi::option_row<command_line> kOptions[] = {
  {"svg",          0,   "FILE", set_path<&command_line::svg_path>,   "the run as a picture: a lane per thread, a bar per command,\n"
                                                                     "the requests as bands coloured by outcome"},
  {"trace-events", 0,   "FILE", set_path<&command_line::trace_path>, "the run in the trace-event JSON format (Perfetto, chrome://tracing)"},
  {"help",         'h', nullptr, set_flag<&command_line::help>,      "this text"},
  {"version",      'V', nullptr, set_flag<&command_line::version>,   "mmi-timeline's version"},
};
// clang-format on
constexpr mmi::help_layout kHelpLayout = {23, 0, "hV"};  // help lines as written

// options_help() puts the option lines between this and kUsageTail, so both end with a line end.
constexpr char kUsageHead[] =
    "usage: mmi-timeline [--svg FILE] [--trace-events FILE] [REPORT]\n"
    "  Reads the JSON Lines report of an mmi-host run (mmi-host --report FILE;\n"
    "  standard input when REPORT is missing or -) and writes:\n";
constexpr char kUsageTail[] = "  FILE - is standard output.\n";

// Returns the status, so that parse() can pass the refusal on in one statement.
int usage_error(const std::string& reason) {
  mmi::write_command_line_error("mmi-timeline", reason);
  return kUsageError;
}

// "-" is standard output; an empty path, nothing.
bool open_output(const std::string& path, int* fd) {
  // Leaves *fd at the caller's -1, which main() then hands to write_timeline() for an output not
  // asked for.
  if (path.empty()) return true;
  *fd = path == "-" ? 1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Only open() can give a negative descriptor here, and nothing has run since that could change
  // errno.
  if (*fd < 0)
    std::fprintf(stderr, "mmi-timeline: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return *fd >= 0;
}

// Why the outputs would overwrite each other or the report, or "".
std::string outputs_problem(const command_line& line) {
  if (line.svg_path == "-" && line.trace_path == "-")
    return "--svg and --trace-events are both standard output";
  // Compares the files themselves, not their names: in "--svg run.jsonl < run.jsonl" the command
  // line names the file once, but descriptor 0 leads to it too. The empty path gets here only for
  // the report, as outputs that are not asked for are passed over below.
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
  std::string error;
  if (!mmi::parse_into(kOptions, argc, argv, line, add_report, nullptr, &error))
    return usage_error(error);
  // Help and version come before the checks below, so "--help a b" prints the help and returns 0
  // in spite of the second report.
  if (line->help) {
    std::fputs(
        (kUsageHead + mmi::options_help(mmi::texts_of(kOptions), kHelpLayout) + kUsageTail).c_str(),
        stdout);
    return 0;
  }
  if (line->version) {
    std::printf("mmi-timeline %s\n", MMI_VERSION_TEXT);
    return 0;
  }
  if (line->second_report) return usage_error("one REPORT only");
  if (line->svg_path.empty() && line->trace_path.empty()) {
    return usage_error("nothing to write: give --svg or --trace-events");
  }
  // Has to be settled before main() opens an output: open_output() truncates, so a report that is
  // also an output would be lost.
  if (std::string problem = outputs_problem(*line); !problem.empty()) return usage_error(problem);
  // 0 is a real exit status here, so "go on" needs a value below it.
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
    // Opening a directory for reading can succeed and only the reads fail, which would look like
    // an empty report. When stat() itself fails, the stream below tells why.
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
  // read_report() also succeeds on empty input; only a header record sets begun.
  if (!run.begun) {
    std::fprintf(stderr, "mmi-timeline: %s: no header record: empty, or not a report\n", source);
    return kFailed;
  }
  int svg_fd = -1;
  int trace_fd = -1;
  // Opened only after the report was read and has a header, so a report that is refused leaves
  // earlier output files as they were.
  if (!open_output(svg_path, &svg_fd) || !open_output(trace_path, &trace_fd)) return kFailed;
  bool written = mmi::write_timeline(run, svg_fd, trace_fd, &error);
  for (int fd : {svg_fd, trace_fd}) {
    // Skips -1 and standard output. close() can be the first to tell of a failed write. It stands
    // before the test of written, so that the file is closed after a failure too, while the first
    // error is the one kept.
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
    // The outputs are written by now; the status tells a calling script that the run in them is
    // not whole.
    return kFailed;
  }
  return 0;
}
