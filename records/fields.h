// The record kinds and the field names of the report's records, as the
// writer (tools/report/jsonl_writer.cpp) writes them and the readers
// (tools/report/report_reader.cpp, results/report_reader.cpp) look them up.
#pragma once

namespace mmi::records {

// The value of every record's kRecord field.
namespace kind {
constexpr char kHeader[] = "header";
constexpr char kRequest[] = "request";
constexpr char kEnd[] = "end";
}  // namespace kind

namespace field {
// Every record.
constexpr char kRecord[] = "record";
constexpr char kCommands[] = "commands";
constexpr char kEnds[] = "ends";
constexpr char kThreads[] = "threads";
constexpr char kPauses[] = "pauses";

// The header.
constexpr char kFormat[] = "format";
constexpr char kHostVersion[] = "mmi_host_version";
constexpr char kModuleVersion[] = "module_version";
constexpr char kModulePath[] = "module_path";
constexpr char kModuleBuildId[] = "module_build_id";
constexpr char kHost[] = "host";
constexpr char kStartUtc[] = "start_utc";
constexpr char kStation[] = "station";
constexpr char kPhone[] = "phone";
constexpr char kConfig[] = "config";
constexpr char kRunMode[] = "run_mode";
constexpr char kDispatch[] = "dispatch";
constexpr char kSim[] = "sim";
constexpr char kSimState[] = "sim_state";
constexpr char kRequestsFrom[] = "requests_from";
constexpr char kScript[] = "script";
constexpr char kScriptSha256[] = "script_sha256";
constexpr char kTimeoutS[] = "timeout_s";
constexpr char kStrict[] = "strict";
constexpr char kFailFast[] = "fail_fast";
constexpr char kOptions[] = "options";
constexpr char kRunId[] = "run_id";
constexpr char kClock[] = "clock";

// A request record, and the times of everything.
constexpr char kIndex[] = "index";
constexpr char kLine[] = "line";
constexpr char kText[] = "text";
constexpr char kStartMs[] = "start_ms";
constexpr char kEndMs[] = "end_ms";
constexpr char kDurationMs[] = "duration_ms";
constexpr char kReplies[] = "replies";
constexpr char kMs[] = "ms";
constexpr char kVerdict[] = "verdict";
constexpr char kOutcome[] = "outcome";
constexpr char kExpectation[] = "expectation";
constexpr char kMet[] = "met";
constexpr char kExpected[] = "expected";
constexpr char kReceived[] = "received";
constexpr char kNoReply[] = "no_reply";
constexpr char kReplyDisagrees[] = "reply_disagrees";
constexpr char kMeasurements[] = "measurements";
constexpr char kCorrected[] = "corrected";
constexpr char kAttempt[] = "attempt";
constexpr char kFinal[] = "final";
constexpr char kRound[] = "round";
constexpr char kTeardown[] = "teardown";
constexpr char kHungIn[] = "hung_in";

// A measurement.
constexpr char kName[] = "name";
constexpr char kValue[] = "value";
constexpr char kUnit[] = "unit";
constexpr char kLow[] = "low";
constexpr char kHigh[] = "high";
constexpr char kReason[] = "reason";

// A command, its end, a thread.
constexpr char kId[] = "id";
constexpr char kThread[] = "thread";
constexpr char kCall[] = "call";
constexpr char kStatus[] = "status";
constexpr char kExitCode[] = "exit_code";
constexpr char kSignal[] = "signal";
constexpr char kFailedOnPurpose[] = "failed_on_purpose";

// The end record.
constexpr char kPassed[] = "passed";
constexpr char kFailed[] = "failed";
constexpr char kNotRun[] = "not_run";
constexpr char kSkipped[] = "skipped";
constexpr char kTotalMs[] = "total_ms";
constexpr char kEnded[] = "ended";
constexpr char kExitStatus[] = "exit_status";
constexpr char kConfigUnread[] = "config_unread";
}  // namespace field

}  // namespace mmi::records
