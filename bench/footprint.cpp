// mmi-bench-footprint: what the module costs a host process besides time.
//
// - load and register: mmi_wifi.so loaded through libmmi's loader, as the
//   factory host does, in fresh child processes; median of the loads.
// - stripped size of the library.
// - per dispatcher (entry for WCN, bcmtest, athtest), in a child process of
//   its own on a simulated phone: heap allocations during requests, and the
//   process's resident and virtual memory, heap in use, threads and open
//   descriptors after loading, after one warm-up cycle of requests and
//   after N more requests, once the workers have ended.
//
// Heap allocations are counted by this program's own malloc family and
// operator new (not under sanitizers, whose allocators must stay in place).
// Each counted allocation is placed by its caller: "module" when the
// allocating call is in the module's code itself (the goal is none), "via
// runtime" when the C or C++ runtime allocates for the module's code further
// up the stack (popen's stream and buffer, pthread_create), "host" when the
// nearest such caller is libmmi (its reply formatting) or there is none. An
// allocation counts for the request running at the time, workers included.
//
// Time scale: 10^3 requests with their pauses take minutes (the request end
// alone is 500 ms), so this program's usleep and sleep, which the module
// binds to, pause a twentieth of what they are asked. Resources do not
// depend on how long a pause is; what it changes is that workers that are
// not waited for overlap the next requests sooner, which is reported as
// replies saying "failed" if it shows.
//
// The pieces: footprint_counting (the allocator family and its counters),
// footprint_pauses, footprint_snapshot (/proc), footprint_phase (one
// dispatcher's run), footprint_children (the child processes and sizes).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/footprint_children.h"
#include "bench/footprint_counting.h"
#include "bench/footprint_pauses.h"
#include "bench/footprint_phase.h"
#include "bench/processes.h"
#include "common/clock.h"
#include "common/record_escape.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"
#include "common/write_all.h"
#include "host/libmmi.h"

namespace {

using footprint::child_pipe;
using footprint::collect;
using footprint::file_size;
using footprint::fork_with_pipe;
using footprint::kPhases;
using footprint::kTimeScale;
using footprint::phase;
using footprint::run_phase;
using footprint::stripped_size;
using mmi::write_all;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "mmi-bench-footprint: %s\n"
               "usage: mmi-bench-footprint --module MMI_WIFI_SO --tools SIM_BIN_DIR --strip STRIP\n"
               "                           [--requests N] [--loads N] [--quick]\n",
               why.c_str());
  std::exit(2);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int main(int argc, char** argv) {
  std::string module_path;
  std::string tools;
  std::string strip;
  int requests = 1000;
  int loads = 15;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--module")
      module_path = value();
    else if (arg == "--tools")
      tools = value();
    else if (arg == "--strip")
      strip = value();
    else if (arg == "--requests")
      requests = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    else if (arg == "--loads")
      loads = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    else if (arg == "--quick")
      requests = 30, loads = 3;
    else
      usage("unknown argument " + arg);
  }
  if (module_path.empty() || tools.empty() || strip.empty())
    usage("--module, --tools and --strip are needed");
  if (requests < 1 || loads < 1) usage("--requests and --loads must be at least 1");
  char resolved[PATH_MAX];
  if (realpath(module_path.c_str(), resolved) == nullptr) usage("no module at " + module_path);
  module_path = resolved;

  std::printf("Footprint of mmi_wifi.so in a host process\n%s\n\n",
              mmi_bench::machine_summary().c_str());

  // Load and register, each in a fresh process that has loaded nothing of
  // the module yet; libmmi is already there, as in the factory host.
  std::vector<double> load_ms;
  for (int i = 0; i < loads; ++i) {
    int status = -1;
    std::string text =
        collect(fork_with_pipe([&](int out) {
                  std::string error;
                  double start = mmi::monotonic_ms();
                  mmi_module* module = libmmi::load_module(module_path.c_str(), &error);
                  double took = mmi::monotonic_ms() - start;
                  std::string line =
                      module != nullptr && std::strcmp(libmmi::module_name(module), "WIFI") == 0
                          ? std::to_string(took)
                          : "error " + error;
                  write_all(out, line);
                }),
                &status);
    if (status != 0 || text.compare(0, 5, "error") == 0 || text.empty()) {
      std::printf("load: status %d, %s\n", status,
                  text.empty() ? "no answer from the child" : text.c_str());
      return 1;
    }
    load_ms.push_back(std::strtod(text.c_str(), nullptr));
  }
  auto range = std::minmax_element(load_ms.begin(), load_ms.end());
  std::printf(
      "load and register (dlopen until \"WIFI\" is registered): median %.3f ms, %.3f-%.3f over %d "
      "loads\n",
      median(load_ms), *range.first, *range.second, loads);
  std::printf("library size: %ld bytes as built, %ld stripped (strip --strip-all)\n\n",
              file_size(module_path), stripped_size(module_path, strip));

#ifdef MMI_BENCH_SANITIZED
  std::printf(
      "heap allocations: not counted in a sanitizer build (its allocator stays in place)\n");
#endif
  std::printf("pauses scaled 1/%ld; %d counted requests per dispatcher after one warm-up cycle\n\n",
              kTimeScale, requests);

  // The phases run side by side, each a process of its own.
  std::string temp_error;  // why it could not be made
  std::string scratch = mmi::make_temp_dir("mmi-footprint", &temp_error);
  std::vector<child_pipe> children;
  std::vector<std::string> err_paths;
  for (const phase& p : kPhases) {
    err_paths.push_back(scratch + "/phase" + std::to_string(children.size()) + ".err");
    const std::string& err_path = err_paths.back();
    children.push_back(fork_with_pipe(
        [&](int out) { run_phase(p, module_path, tools, requests, out, err_path); }));
  }
  bool all_good = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = -1;
    std::string text = collect(children[i], &status);
    std::string err = mmi::file_text(err_paths[i]);
    if (status != 0 || err.find("Sanitizer") != std::string::npos ||
        err.find("runtime error:") != std::string::npos) {
      std::size_t at = err.find("==");
      std::printf("%s: the phase process ended with status %d; its standard error:\n%s\n",
                  kPhases[i].name, status,
                  err.substr(at == std::string::npos ? 0 : at, 4000).c_str());
      all_good = false;
      continue;
    }
    std::map<std::string, std::vector<std::string>> snaps;
    std::vector<std::vector<std::string>> kinds;
    std::vector<std::string> head;
    for (const std::string& line : mmi::split(text, '\n')) {
      std::vector<std::string> f = mmi::split(line, '\t');
      if (f.empty()) continue;
      if (f[0] == "error") {
        std::printf("%s: %s\n", kPhases[i].name, line.c_str() + 6);
        all_good = false;
      } else if (f[0] == "phase") {
        head = f;
      } else if (f[0] == "snapshot" && f.size() == 7) {
        snaps[f[1]] = f;
      } else if (f[0] == "kind" && f.size() == 8) {
        kinds.push_back(f);
      }
    }
    if (head.size() != 8 || snaps.size() != 5) {
      if (all_good) std::printf("%s: the phase gave no report\n", kPhases[i].name);
      all_good = false;
      continue;
    }
    std::printf(
        "%s: %s requests in %.1f s (scaled), workers ended: %s, failed verdicts %s, replies saying "
        "\"failed\" %s (warm-up cycle: %s)\n",
        kPhases[i].name, head[2].c_str(), std::strtod(head[3].c_str(), nullptr) / 1000,
        head[4] == "1" ? "yes" : "NO", head[5].c_str(), head[6].c_str(), head[7].c_str());
    std::printf("  %-9s %10s %10s %8s %6s %12s\n", "", "RSS kB", "VM kB", "threads", "fds",
                "heap bytes");
    for (const char* label : {"unloaded", "loaded", "before", "half", "after"}) {
      const std::vector<std::string>& s = snaps[label];
      std::printf("  %-9s %10s %10s %8s %6s %12s\n", label, s[2].c_str(), s[3].c_str(),
                  s[4].c_str(), s[5].c_str(), s[6] == "-1" ? "-" : s[6].c_str());
    }
    // A one-off step after the warm-up shows in both lines; growth per
    // request would show in the second half too.
    auto growth = [&](const char* from, const char* to, const std::string& what) {
      const std::vector<std::string>& b = snaps[from];
      const std::vector<std::string>& a = snaps[to];
      std::printf("  growth %-28s RSS %+ld kB, VM %+ld kB, threads %+ld, fds %+ld", what.c_str(),
                  std::strtol(a[2].c_str(), nullptr, 10) - std::strtol(b[2].c_str(), nullptr, 10),
                  std::strtol(a[3].c_str(), nullptr, 10) - std::strtol(b[3].c_str(), nullptr, 10),
                  std::strtol(a[4].c_str(), nullptr, 10) - std::strtol(b[4].c_str(), nullptr, 10),
                  std::strtol(a[5].c_str(), nullptr, 10) - std::strtol(b[5].c_str(), nullptr, 10));
      if (a[6] != "-1")
        std::printf(", heap %+ld bytes", std::strtol(a[6].c_str(), nullptr, 10) -
                                             std::strtol(b[6].c_str(), nullptr, 10));
      std::printf("\n");
    };
    long total = std::strtol(head[2].c_str(), nullptr, 10);
    growth("before", "after", "over all " + head[2] + " requests:");
    growth("half", "after", "over the last " + std::to_string(total - total / 2) + ":");
#ifndef MMI_BENCH_SANITIZED
    std::printf("  heap allocations per request:  %-16s %6s %8s %12s %6s\n", "request", "module",
                "via rt", "via rt bytes", "host");
    for (const std::vector<std::string>& k : kinds) {
      double runs = std::max(1.0, std::strtod(k[2].c_str(), nullptr));
      std::printf(
          "  %31s%-16s %6.2f %8.2f %12.0f %6.2f\n", "", k[1].c_str(),
          std::strtod(k[3].c_str(), nullptr) / runs, std::strtod(k[4].c_str(), nullptr) / runs,
          std::strtod(k[7].c_str(), nullptr) / runs, std::strtod(k[5].c_str(), nullptr) / runs);
    }
#endif
    std::printf("\n");
  }
  mmi::remove_tree(scratch);
  return all_good ? 0 : 1;
}
