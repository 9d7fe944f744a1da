/*
 * Passes the module's replies on to the reply descriptor and mirrors requests, replies and
 * verdicts into an optional log. For each request the log expects request_begins, then sink once
 * per reply, then request_ends.
 */
#include "tools/reply_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/record_escape.h"
#include "tools/request_lines.h"
#include "tools/run_record.h"
#include "tools/write_all.h"

namespace mmi_cli {

bool reply_output::open_log(const std::string& path, std::string* error) {
  log_fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd_ < 0) {
    *error = "cannot write reply log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void reply_output::log_record(char kind, const std::string& text) {
  // Without a successful open_log the descriptor is negative and records are dropped here, so
  // callers need no test.
  if (log_fd_ < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char head[48];
  std::snprintf(head, sizeof head, "%c\t%.3f\t", kind,
                static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6);
  std::string line = head + mmi_record::escape_field(text) + "\n";
  write_all(log_fd_, line.data(), line.size());
}

void reply_output::request_begins(const std::vector<std::string>& words) {
  log_record('B', join_words(words));
}

void reply_output::request_ends(int verdict) { log_record('E', std::to_string(verdict)); }

void reply_output::sink(const char* text, std::size_t length, void* context) {
  auto* self = static_cast<reply_output*>(context);
  // The run record sees the reply first; when it answers false, the reply is neither delivered nor
  // logged.
  if (self->run_ != nullptr && !self->run_->reply_arrives(text, length)) return;
  int error = mmi_io::deliver(self->reply_fd_, text, length);
  self->log_record('R', std::string(text, length));
  // Reported after logging, so the log holds even a reply that could not be delivered.
  if (error != 0 && self->run_ != nullptr) self->run_->reply_undelivered(error);
}

}  // namespace mmi_cli
