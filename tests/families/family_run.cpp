#include "tests/families/family_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace families {

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

scratch_dir::scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mmi-families-XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  if (path_.empty()) ADD_FAILURE() << "mkdtemp failed for " << pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

const char* chip_name(chip which) { return which == chip::bcm ? "bcm" : "ath"; }

std::vector<std::string> idle_for_ms(int ms) {
  return std::vector<std::string>(static_cast<std::size_t>((ms + 499) / 500), kIdle);
}

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

mmi_test::host_result run_family(const family_invocation& invocation) {
  scratch_dir scratch;
  std::vector<std::string> args = {"--dispatch", chip_name(invocation.which)};
  if (!invocation.state_dir.empty()) {
    args.push_back("--sim-state");
    args.push_back(invocation.state_dir);
  }
  args.push_back("--sim-knob");
  args.push_back(std::string("chip=") + chip_name(invocation.which));
  for (const std::string& knob : invocation.knobs) {
    args.push_back("--sim-knob");
    args.push_back(knob);
  }
  args.insert(args.end(), invocation.requests.begin(), invocation.requests.end());
  mmi_test::env_list env = invocation.env;
  // A fresh phone is made under TMPDIR; keep it in the scratch directory.
  env.emplace_back("TMPDIR", scratch.path());
  return mmi_test::run_host({args, "", env});
}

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
    if (entry.ms >= request.begin_ms && (!request.completed || entry.ms <= request.end_ms)) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> commands_on(const mmi_test::host_result& run, const std::string& thread) {
  std::vector<mmi_test::trace_entry> found;
  for (const mmi_test::trace_entry& entry : mmi_test::commands(run))
    if (entry.thread == thread) found.push_back(entry);
  return found;
}

std::vector<mmi_test::trace_entry> request_commands_during(const mmi_test::host_result& run,
                                                           const mmi_test::request_record& request) {
  std::vector<mmi_test::trace_entry> found;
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

std::vector<std::string> reply_texts(const mmi_test::request_record& request) {
  std::vector<std::string> texts;
  for (const mmi_test::reply& each : request.replies) texts.push_back(each.text);
  return texts;
}

std::vector<const mmi_test::request_record*> requests_named(const mmi_test::host_result& run,
                                                            const std::string& request) {
  std::vector<const mmi_test::request_record*> found;
  for (const mmi_test::request_record& each : run.requests)
    if (joined(each.words) == request) found.push_back(&each);
  return found;
}

void expect_steps(const std::vector<mmi_test::trace_entry>& entries, const std::vector<step>& steps) {
  std::vector<std::string> expected;
  for (const step& each : steps) expected.push_back(each.text);
  ASSERT_EQ(call_texts(entries), expected);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    double gap = entries[i].ms - entries[i - 1].ms;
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
