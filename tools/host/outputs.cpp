/*
 * Opens the files a run is to write, builds the listeners that fill them and registers both with
 * the run's core. open comes first and checks for clashing paths before it opens anything; attach
 * then passes plain pointers to the core. files_ and listeners_ keep the ownership, so this object
 * has to outlive the core's use of them. name_lost reports the files whose writing failed.
 */
#include "tools/host/outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_identity.h"
#include "common/host_stderr.h"
#include "common/write_all.h"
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
  // O_TRUNC drops the records of an earlier run, O_APPEND puts each write at the current end, and
  // O_CLOEXEC keeps the descriptor from programs started later.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) *error = "cannot write reply log " + path + ": " + std::strerror(errno);
  return fd;
}

// --color=auto: on a terminal, unless NO_COLOR says otherwise.
bool coloured(const std::string& when) {
  if (when != "auto") return when == "always";
  const char* no_color = std::getenv("NO_COLOR");
  // Descriptor 2 is standard error, where the coloured lines go. A NO_COLOR that is set but empty
  // counts as not set.
  return isatty(2) == 1 && (no_color == nullptr || *no_color == '\0');
}

}  // namespace

bool run_outputs::open(const options& parsed, const std::string& module_path, std::string* error) {
  // A descriptor that stays -1 means that the file was not asked for; file_of later turns it into
  // a null pointer.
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
  std::vector<named_file> outputs;
  const std::pair<const char*, const std::string*> options_given[] = {
      {"--report", &parsed.report},
      {"--junit", &parsed.junit},
      {"--timeline", &parsed.timeline},
      {"--trace-events", &parsed.trace_events},
      {"--reply-log", &parsed.reply_log}};
  for (const auto& [option, path] : options_given) {
    if (!path->empty()) outputs.push_back({option, identity_of_path(absolute(*path))});
  }
  std::vector<named_file> inputs = {{"the module", identity_of_path(module_path)}};
  if (!parsed.script_file.empty()) {
    inputs.push_back({"the script", identity_of_path(absolute(parsed.script_file))});
  } else if (parsed.requests.empty()) {
    // Standard input counts as an input only with neither a script file nor requests given, since
    // that is when the script is read from it.
    inputs.push_back({"the script (standard input)", identity_of_descriptor(0)});
  }
  // Has to come before the first open: a script also named as the reply log would be emptied by
  // O_TRUNC before it was read.
  if (*error = shared_file_problem(outputs, inputs); !error->empty()) return false;

  for (const file& each : files) {
    if (each.path.empty()) continue;
    *each.fd = open_output_file(absolute(each.path), each.what, error);
    if (*each.fd < 0) return false;
  }
  if (!parsed.reply_log.empty() &&
      (replies = open_reply_log(absolute(parsed.reply_log), error)) < 0)
    return false;

  auto file_of = [this](int fd, const char* what, const std::string& path) -> output_file* {
    if (fd < 0) return nullptr;
    // Each file has its own allocation, so the pointers returned earlier stay valid when the
    // vector grows.
    files_.push_back(std::make_unique<output_file>(fd, what, absolute(path)));
    return files_.back().get();
  };
  output_file* report_file = file_of(report, "report", parsed.report);
  output_file* junit_file = file_of(junit, "JUnit file", parsed.junit);
  output_file* svg_file = file_of(timeline, "timeline", parsed.timeline);
  output_file* trace_file = file_of(trace_events, "trace-event file", parsed.trace_events);
  output_file* replies_file = file_of(replies, "reply log", parsed.reply_log);

  // The progress line first: it is erased before the others write.
  if (isatty(2) == 1) {
    auto line = std::make_unique<progress_line>(coloured(parsed.color));
    // A borrowed pointer, valid as long as listeners_ holds the object.
    progress_ = line.get();
    listeners_.push_back(std::move(line));
  }
  listeners_.push_back(std::make_unique<notes_writer>(parsed.verdicts, coloured(parsed.color)));
  if (junit_file != nullptr) listeners_.push_back(std::make_unique<junit_writer>(junit_file));
  // One writer serves both files, and either pointer may be null.
  if (svg_file != nullptr || trace_file != nullptr)
    listeners_.push_back(std::make_unique<timeline_writer>(svg_file, trace_file));
  if (replies_file != nullptr) listeners_.push_back(std::make_unique<reply_log>(replies_file));
  // The report last: its end record's exit status then counts a file that
  // failed on its last writing (JUnit, the picture) too.
  if (report_file != nullptr) listeners_.push_back(std::make_unique<jsonl_writer>(report_file));
  return true;
}

void run_outputs::name_lost() const {
  // Goes through all the files, so several failures are each named on a line of their own.
  for (const auto& file : files_) {
    if (file->failed()) write_all(host_stderr(), "mmi-host: " + file->failure() + "\n");
  }
}

void run_outputs::attach(run_core* core) {
  // Registration keeps the order in which open built the listeners.
  for (const auto& listener : listeners_) core->add_listener(listener.get());
  for (const auto& file : files_) core->add_output(file.get());
}

}  // namespace mmi
