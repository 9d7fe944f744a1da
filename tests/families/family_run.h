// Runs requests through the Broadcom or the Atheros dispatcher on a fresh
// simulated phone of that chip, and reads the trace back in the terms the
// tests need: what the request thread ran, what the workers ran, when each
// worker was started.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/phone_run.h"
#include "tests/support/scratch.h"
#include "tests/support/timings.h"

namespace families {

enum class chip { bcm, ath };

// "bcm" or "ath": the --dispatch value and the simulated phone's chip knob.
const char* chip_name(chip which);
inline void PrintTo(chip which, std::ostream* out) { *out << chip_name(which); }

// An unknown verb: it runs nothing and costs only the request's 500 ms end
// pause, so a run of them lets a worker finish before the next request.
inline constexpr char kIdle[] = "idle";
std::vector<std::string> idle_for_ms(int ms);

// Concatenates request lists, so that a scenario reads in one line.
std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& second);

// A run on a phone of that chip, through its dispatcher: the chip's knob
// comes first, the row's own after it.
struct family_invocation : mmi_test::phone_run {
  family_invocation(chip which_, std::vector<std::string> requests_,
                    std::vector<std::string> knobs_ = {}, mmi_test::env_list env_ = {},
                    std::string state_dir_ = {});

  chip which;
};

// On a phone of that chip, through its dispatcher.
mmi_test::host_result run_family(const family_invocation& invocation);

// Every request completed with the verdict 0 and mmi-host exited with 0.
void expect_all_passed(const mmi_test::host_result& run);

// Trace entries of one kind of call, or of one thread's command lines. A
// request holds what starts from its beginning up to, not including, its
// end: the next request begins at the instant this one ends.
std::vector<mmi_test::trace_entry> thread_starts(const mmi_test::host_result& run);
std::vector<mmi_test::trace_entry> thread_starts_during(const mmi_test::host_result& run,
                                                        const mmi_test::request_record& request);
std::vector<mmi_test::trace_entry> commands_on(const mmi_test::host_result& run,
                                               const std::string& thread);
// The commands of the module thread a thread start created.
std::vector<mmi_test::trace_entry> commands_of_thread(const mmi_test::host_result& run,
                                                      const mmi_test::trace_entry& start);
std::vector<mmi_test::trace_entry> request_commands_during(const mmi_test::host_result& run,
                                                           const mmi_test::request_record& request);

// The texts of trace entries; popen entries as "popen: TEXT", so that a
// captured or relayed command is told apart from one run through system.
std::vector<std::string> call_texts(const std::vector<mmi_test::trace_entry>& entries);

// The requests whose verb is the given one, in order.
std::vector<const mmi_test::request_record*> requests_named(const mmi_test::host_result& run,
                                                            const std::string& request);

using mmi_test::kEndPauseMs;

// A command line (system, or popen when marked) and the pause before it.
struct step {
  std::string text;
  int pause_before_ms = 0;
};

// Checks that the entries are exactly the steps, in order, each started
// exactly its pause after the end of the command before (the first after
// `from_ms`).
void expect_steps(const std::vector<mmi_test::trace_entry>& entries, const std::vector<step>& steps,
                  double from_ms);

}  // namespace families
