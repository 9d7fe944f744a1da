/*
 * Reduces a finished run to lists and text a test can compare: replies come from a request's
 * record, commands from the run's trace. The command helpers build on one another, filtering
 * copies by call, then by time, then keeping the text, so trace order is kept.
 */
#include <gtest/gtest.h>

#include "tests/support/host_run.h"

namespace mmi_test {

std::vector<std::string> replies_of(const request_record& request) {
  std::vector<std::string> texts;
  for (const reply& each : request.replies) texts.push_back(each.text);
  return texts;
}

std::string replies_text(const request_record& request) {
  std::string text;
  // No separator is added: "a" then "b" gives "ab", and no replies give "".
  for (const reply& each : request.replies) text += each.text;
  return text;
}

std::vector<trace_entry> commands(const host_result& run) {
  std::vector<trace_entry> found;
  for (const trace_entry& entry : run.trace) {
    if (entry.call == "system" || entry.call == "popen") found.push_back(entry);
  }
  return found;
}

bool started_during(const trace_entry& entry, const request_record& request) {
  // The end is exclusive: for a request from 100 to 600, an entry at 100 counts and one at 600
  // does not. Without completion, end_ms is ignored and everything from begin_ms on counts.
  return entry.ms >= request.begin_ms && (!request.completed || entry.ms < request.end_ms);
}

std::vector<trace_entry> commands_during(const host_result& run, const request_record& request) {
  std::vector<trace_entry> found;
  for (const trace_entry& entry : commands(run)) {
    if (started_during(entry, request)) found.push_back(entry);
  }
  return found;
}

std::vector<std::string> command_lines_during(const host_result& run,
                                              const request_record& request) {
  return texts_of(commands_during(run, request));
}

void expect_every_request_completed(const host_result& run) {
  for (const request_record& request : run.requests) {
    // Does not stop at the first failure; a run without requests passes.
    EXPECT_TRUE(request.completed)
        << "request did not complete: " << ::testing::PrintToString(request.words) << "\n"
        << run.err;
  }
}

std::vector<std::string> texts_of(const std::vector<trace_entry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const trace_entry& entry : entries) texts.push_back(entry.text);
  return texts;
}

}  // namespace mmi_test
