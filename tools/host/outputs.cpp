#include "tools/host/outputs.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "tools/host/results_upload.h"
#include "tools/host/streams.h"
#include "tools/report/jsonl_writer.h"
#include "tools/report/junit_writer.h"
#include "tools/report/notes_writer.h"
#include "tools/report/reply_log.h"
#include "tools/report/timeline_writer.h"
#include "tools/run/run_core.h"

namespace mmi {

namespace {

// The reply log is appended to with one write() a record, so records of
// threads that reply at once never interleave.
int open_reply_log(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) *error = "cannot write reply log " + path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

bool run_outputs::open(const options& parsed, std::string* error) {
  int report = -1;
  int junit = -1;
  int timeline = -1;
  int trace_events = -1;
  int replies = -1;
  struct file {
    const std::string& path;
    const char* what;
    int* fd;
  };
  const file files[] = {{parsed.report, "report", &report},
                        {parsed.junit, "JUnit file", &junit},
                        {parsed.timeline, "timeline", &timeline},
                        {parsed.trace_events, "trace-event file", &trace_events}};
  for (const file& each : files) {
    if (each.path.empty()) continue;
    *each.fd = open_output_file(absolute(each.path), each.what, error);
    if (*each.fd < 0) return false;
  }
  if (!parsed.reply_log.empty() &&
      (replies = open_reply_log(absolute(parsed.reply_log), error)) < 0)
    return false;

  if (report >= 0) listeners_.push_back(std::make_unique<jsonl_writer>(report));
  listeners_.push_back(std::make_unique<notes_writer>(parsed.verdicts));
  if (junit >= 0) listeners_.push_back(std::make_unique<junit_writer>(junit));
  if (timeline >= 0 || trace_events >= 0)
    listeners_.push_back(std::make_unique<timeline_writer>(timeline, trace_events));
  if (replies >= 0) listeners_.push_back(std::make_unique<reply_log>(replies));
  // Last: the report's closing record is written by then.
  // Both as paths from here: the simulated phone moves the working directory.
  if (!parsed.results.empty()) {
    std::string database =
        parsed.results.find("://") == std::string::npos ? absolute(parsed.results) : parsed.results;
    listeners_.push_back(std::make_unique<results_upload>(database, absolute(parsed.report)));
  }
  return true;
}

void run_outputs::attach(run_core* core) {
  for (const auto& listener : listeners_) core->add_listener(listener.get());
}

}  // namespace mmi
