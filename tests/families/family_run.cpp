/*
 * Builds runs of the simulated phone for one chip and picks apart what they record. A
 * family_invocation carries the chip, requests and knobs into run_family, and the host_result that
 * comes back is narrowed by filters over its trace and requests, which keep the recorded order.
 * Trace entries are tied to a request by when they started and to a thread by name or number.
 * expect_steps then compares a narrowed list with the expected texts and pauses.
 */
#include "tests/families/family_run.h"

#include <gtest/gtest.h>

#include <utility>

namespace families {

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

const char* chip_name(chip which) { return which == chip::bcm ? "bcm" : "ath"; }

// One kIdle for each started 500 ms, rounding up: 1000 gives 2, 1200 gives (1200 + 499) / 500 = 3,
// and 0 gives none. ms must not be negative, as the count is cast to an unsigned size.
std::vector<std::string> idle_for_ms(int ms) {
  // Braces would read as a list of two texts.
  return std::vector<std::string>(  // NOLINT(modernize-return-braced-init-list)
      static_cast<std::size_t>((ms + 499) / 500), kIdle);
}

std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The base is initialised before the member which, so chip_name reads the parameter which_.
family_invocation::family_invocation(chip which_, std::vector<std::string> requests_,
                                     std::vector<std::string> knobs_, mmi_test::env_list env_,
                                     std::string state_dir_)
    : phone_run(chip_name(which_), {std::string("chip=") + chip_name(which_)}, std::move(requests_),
                std::move(env_)),
      which(which_) {
  // Appended, not assigned, so that the knobs the base already holds stay in front.
  knobs.insert(knobs.end(), knobs_.begin(), knobs_.end());
  state_dir = std::move(state_dir_);
}

mmi_test::host_result run_family(const family_invocation& invocation) {
  return mmi_test::run_on_phone(invocation);
}

// With no requests recorded only the exit status is checked, so a test that expects a certain
// number must check it itself.
void expect_all_passed(const mmi_test::host_result& run) {
  EXPECT_EQ(run.exit_status, 0) << run.err;
  for (const mmi_test::request_record& request : run.requests) {
    EXPECT_TRUE(request.completed) << joined(request.words);
    EXPECT_EQ(request.verdict, 0) << joined(request.words);
  }
}

std::vector<mmi_test::trace_entry> thread_starts(const mmi_test::host_result& run) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : run.trace)
    if (entry.call == "pthread_create") found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> thread_starts_during(const mmi_test::host_result& run,
                                                        const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : thread_starts(run))
    if (mmi_test::started_during(entry, request)) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> commands_on(const mmi_test::host_result& run,
                                               const std::string& thread) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.thread == thread) found.push_back(entry);
  return found;
}

// Matches the number of the started thread, not its name as commands_on does, so threads that
// share a name stay apart. start is an entry from thread_starts.
std::vector<mmi_test::trace_entry> commands_of_thread(const mmi_test::host_result& run,
                                                      const mmi_test::trace_entry& start) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.thread_number == start.id) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> request_commands_during(
    const mmi_test::host_result& run, const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : commands_on(run, "request"))
    if (mmi_test::started_during(entry, request)) found.push_back(entry);
  return found;
}

std::vector<std::string> call_texts(const std::vector<mmi_test::trace_entry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const mmi_test::trace_entry& entry : entries)
    texts.push_back(entry.call == "popen" ? "popen: " + entry.text : entry.text);
  return texts;
}

// The pointers lead into run.requests, so run must outlive them and its requests must not change.
// The whole request has to match, words joined by single spaces.
std::vector<const mmi_test::request_record*> requests_named(const mmi_test::host_result& run,
                                                            const std::string& request) {
  std::vector<const mmi_test::request_record*> found;
  for (const mmi_test::request_record& each : run.requests)
    if (joined(each.words) == request) found.push_back(&each);
  return found;
}

// Pauses must match exactly. With from_ms 100, a first command running from 100 to 130 has a pause
// of 0, and a second starting at 630 has one of 500.
void expect_steps(const std::vector<mmi_test::trace_entry>& entries, const std::vector<step>& steps,
                  double from_ms) {
  std::vector<std::string> expected;
  expected.reserve(steps.size());
  for (const step& each : steps) expected.push_back(each.text);
  // Stops here on a mismatch; equal lists also mean equal lengths, which keeps steps[i] in range
  // below.
  ASSERT_EQ(call_texts(entries), expected);
  // From the end of the command before: a tool's own time is no pause.
  double after = from_ms;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].ms - after, steps[i].pause_before_ms) << "pause before " << steps[i].text;
    // The next pause is counted from end_ms, so a command without an end stops the check.
    ASSERT_TRUE(entries[i].ended) << entries[i].text;
    after = entries[i].end_ms;
  }
}

}  // namespace families
