#include "tests/support/host_run.h"

namespace mmi_test {

std::vector<std::string> replies_of(const request_record& request) {
  std::vector<std::string> texts;
  for (const reply& each : request.replies) texts.push_back(each.text);
  return texts;
}

std::string replies_text(const request_record& request) {
  std::string text;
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

std::vector<trace_entry> commands_during(const host_result& run, const request_record& request) {
  std::vector<trace_entry> found;
  for (const trace_entry& entry : commands(run)) {
    // Up to its end, not at it: on the simulated clock the next request
    // begins at that same instant, and what starts then is the next one's.
    if (entry.ms >= request.begin_ms && (!request.completed || entry.ms < request.end_ms))
      found.push_back(entry);
  }
  return found;
}

std::vector<std::string> texts_of(const std::vector<trace_entry>& entries) {
  std::vector<std::string> texts;
  for (const trace_entry& entry : entries) texts.push_back(entry.text);
  return texts;
}

}  // namespace mmi_test
