// Capture and relay in process: the module's runner, linked from its
// objects, with the bench host in place of libmmi.
//
// A tool's output is played by `yes LINE | head -c SIZE` (lines of 64
// bytes): the writer ends when the reader closes the pipe, as a device tool
// does. Real time is measured: most of the work happens in the child
// processes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_host.h"
#include "module/mmi_wifi.h"

namespace {

// 63 characters and a line feed, like a line of scan output.
constexpr char kScanLine[] = "          ESSID:\"SimAP_000000000000000000000000000000000000000\"";
static_assert(sizeof kScanLine - 1 == 63, "lines of 64 bytes with their line feed");

constexpr char kReportLine[] = "wlan0     get_rxpktcnt:1234567";
constexpr long long kRelayLines = 100000;

std::string output_of_size(long long bytes) {
  return std::string("yes '") + kScanLine + "' | head -c " + std::to_string(bytes);
}

std::string report_of_lines(long long lines) {
  return std::string("yes '") + kReportLine + "' | head -n " + std::to_string(lines);
}

// Reads a command's whole output through a pipe and throws it away: what a
// capture without a limit would have to pay.
std::size_t drain(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  static char block[65536];
  std::size_t total = 0;
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) total += got;
  pclose(pipe);
  return total;
}

void output_sizes(benchmark::internal::Benchmark* bench) {
  for (long long size :
       {1LL << 10, 16LL << 10, 48LL << 10, 64LL << 10, 1LL << 20, 16LL << 20, 100LL << 20})
    bench->Arg(size);
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

// exe_cmd into an empty g_result with the limit of 49152 characters: past
// the limit the time must stay flat, since reading stops there and the
// closed pipe ends the writer.
void BM_exe_cmd_into_result(benchmark::State& state) {
  const std::string command = output_of_size(state.range(0));
  std::size_t captured = 0;
  for ([[maybe_unused]] auto _ : state) {
    g_result[0] = '\0';
    exe_cmd(command.c_str(), g_result, kResultLimit);
    captured = std::strlen(g_result);
  }
  state.counters["captured"] = static_cast<double>(captured);
  if (captured != static_cast<std::size_t>(std::min<long long>(state.range(0), kResultLimit + 64)))
    state.SkipWithError("capture holds an unexpected length");
}
BENCHMARK(BM_exe_cmd_into_result)->Apply(output_sizes);

// The same outputs read whole, for comparison.
void BM_read_whole_output(benchmark::State& state) {
  const std::string command = output_of_size(state.range(0));
  std::size_t read = 0;
  for ([[maybe_unused]] auto _ : state) read = drain(command);
  state.counters["read"] = static_cast<double>(read);
}
BENCHMARK(BM_read_whole_output)->Apply(output_sizes);

// exe_rxcmd relaying 10^5 report lines: two replies per line (the line,
// then "\n"), each formatted by the host.
void BM_exe_rxcmd_relay(benchmark::State& state) {
  const std::string command = report_of_lines(kRelayLines);
  for ([[maybe_unused]] auto _ : state) {
    bench_host::reset_replies();
    exe_rxcmd(command.c_str(), g_result, kResultLimit);
  }
  if (bench_host::reply_count() != 2 * kRelayLines)
    state.SkipWithError("not every line was relayed");
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kRelayLines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_exe_rxcmd_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lines passed on by cat through a pipe: the plainest relay.
void BM_cat_relay(benchmark::State& state) {
  const std::string command = report_of_lines(kRelayLines) + " | cat";
  const std::size_t expected = kRelayLines * (sizeof kReportLine);
  for ([[maybe_unused]] auto _ : state) {
    if (drain(command) != expected) state.SkipWithError("cat passed on a different amount");
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kRelayLines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_cat_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A writer whose reader has gone must end, as on the phone.
  signal(SIGPIPE, SIG_DFL);
  if (!bench_host::module_registered()) {
    std::fprintf(stderr, "mmi-bench-runner: the module did not register at load\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
