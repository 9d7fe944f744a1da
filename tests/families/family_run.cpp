/*
 * Turns a family_invocation into one host run and reads the outcome back for the tests. run_family
 * builds the run; the filters then narrow its trace by call, by thread or by a request's time
 * window, and expect_steps flattens the entries through call_texts to compare them with the
 * expected steps. The filters return copies of trace entries, while requests_named returns
 * pointers into the run it was given.
 */
#include "tests/families/family_run.h"

#include <gtest/gtest.h>

#include "tests/support/phone_run.h"

namespace families {

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

const char* chip_name(chip which) { return which == chip::bcm ? "bcm" : "ath"; }

std::vector<std::string> idle_for_ms(int ms) {
  // Rounds up to whole 500 ms requests: 1200 gives (1200 + 499) / 500 = 3 of them, and 0 gives
  // none. A negative ms must not be passed, as the count is unsigned.
  return std::vector<std::string>(static_cast<std::size_t>((ms + 499) / 500), kIdle);
}

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

mmi_test::host_result run_family(const family_invocation& invocation) {
  mmi_test::phone_run run;
  run.dispatch = chip_name(invocation.which);
  run.knobs = {std::string("chip=") + chip_name(invocation.which)};
  run.knobs.insert(run.knobs.end(), invocation.knobs.begin(), invocation.knobs.end());
  run.state_dir = invocation.state_dir;
  run.env = invocation.env;
  run.requests = invocation.requests;
  return mmi_test::run_on_phone(run);
}

void expect_all_passed(const mmi_test::host_result& run) {
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // EXPECT, not ASSERT, so one run reports every request that failed. An empty list passes this
  // loop, so callers that index requests check its size themselves.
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
  // Matches by time alone, both ends included. A request that never completed has no end to
  // compare with, so everything from its beginning on counts.
  for (const mmi_test::trace_entry& entry : thread_starts(run))
    if (entry.ms >= request.begin_ms && (!request.completed || entry.ms <= request.end_ms)) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> commands_on(const mmi_test::host_result& run, const std::string& thread) {
  std::vector<mmi_test::trace_entry> found;
  // Workers share one thread name: after two "on" requests, "worker" yields the commands of both,
  // possibly interleaved.
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.thread == thread) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> request_commands_during(const mmi_test::host_result& run,
                                                           const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
  // The time window alone would also let in commands of a worker running alongside the request.
  for (const mmi_test::trace_entry& entry : mmi_test::commands_during(run, request))
    if (entry.thread == "request") found.push_back(entry);
  return found;
}

std::vector<std::string> call_texts(const std::vector<mmi_test::trace_entry>& entries) {
  std::vector<std::string> texts;
  for (const mmi_test::trace_entry& entry : entries)
    texts.push_back(entry.call == "popen" ? "popen: " + entry.text : entry.text);
  return texts;
}

std::vector<const mmi_test::request_record*> requests_named(const mmi_test::host_result& run,
                                                            const std::string& request) {
  std::vector<const mmi_test::request_record*> found;
  // Compares the whole request line, so "state" does not match "state now". The pointers hold only
  // while run.requests lives unchanged.
  for (const mmi_test::request_record& each : run.requests)
    if (joined(each.words) == request) found.push_back(&each);
  return found;
}

void expect_steps(const std::vector<mmi_test::trace_entry>& entries, const std::vector<step>& steps) {
  std::vector<std::string> expected;
  for (const step& each : steps) expected.push_back(each.text);
  // Must stop here on a mismatch: equal lengths are what keep steps[i] in range below.
  ASSERT_EQ(call_texts(entries), expected);
  // From the end of the command before: a tool slowed by a loaded machine
  // never counts as pause.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    ASSERT_TRUE(entries[i - 1].ended) << entries[i - 1].text;
    double gap = entries[i].ms - entries[i - 1].end_ms;
    // A pause of 1000 accepts gaps from 990 up to, but not including, 1400. The first step has no
    // predecessor, so its pause is not checked.
    int pause = steps[i].pause_before_ms;
    if (pause == 0) {
      EXPECT_LT(gap, kNoPauseMaxMs) << "no pause before " << steps[i].text;
    } else {
      EXPECT_GE(gap, pause - kSlackMs) << "pause before " << steps[i].text;
      EXPECT_LT(gap, pause + kLateMs) << "pause before " << steps[i].text;
    }
  }
}

}  // namespace families
