#include "tools/host/outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/host/streams.h"
#include "tools/report/jsonl_writer.h"
#include "tools/report/junit_writer.h"
#include "tools/report/notes_writer.h"
#include "tools/report/progress_line.h"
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

// --color=auto: on a terminal, unless NO_COLOR says otherwise.
bool coloured(const std::string& when) {
  if (when != "auto") return when == "always";
  const char* no_color = std::getenv("NO_COLOR");
  return isatty(2) == 1 && (no_color == nullptr || *no_color == '\0');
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

  // The progress line first: it is erased before the others write.
  if (isatty(2) == 1) {
    auto line = std::make_unique<progress_line>();
    progress_ = line.get();
    listeners_.push_back(std::move(line));
  }
  if (report >= 0) listeners_.push_back(std::make_unique<jsonl_writer>(report));
  listeners_.push_back(std::make_unique<notes_writer>(parsed.verdicts, coloured(parsed.color)));
  if (junit >= 0) listeners_.push_back(std::make_unique<junit_writer>(junit));
  if (timeline >= 0 || trace_events >= 0)
    listeners_.push_back(std::make_unique<timeline_writer>(timeline, trace_events));
  if (replies >= 0) listeners_.push_back(std::make_unique<reply_log>(replies));
  return true;
}

void run_outputs::attach(run_core* core) {
  for (const auto& listener : listeners_) core->add_listener(listener.get());
}

}  // namespace mmi
