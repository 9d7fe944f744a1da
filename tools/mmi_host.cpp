// mmi-host: loads the Wi-Fi test module the way the factory test host does
// and runs requests through it, one at a time, in this one process.
//
// Standard output is the requester's channel: it carries the replies,
// verbatim, and nothing else. At start the real standard output moves to a
// private descriptor for the replies and descriptor 1 becomes a copy of
// standard error, so the module's printf/puts and the output of the commands
// it runs land on standard error. Standard input likewise moves aside and
// becomes /dev/null, so a command the module runs cannot eat the requests.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/mmi_host.h"
#include "sim/session.h"
#include "tools/locations.h"
#include "tools/options.h"
#include "tools/reply_output.h"
#include "tools/request_lines.h"
#include "tools/shim.h"
#include "tools/ticker.h"
#include "tools/version_text.h"

namespace {

constexpr int kUsageError = 2;

// The module's dispatchers, looked up by their C++ names.
constexpr char kWcnTestSymbol[] = "_Z7wcntesti";  // wcntest(int)
constexpr char kBcmTestSymbol[] = "_Z7bcmtestv";  // bcmtest()
constexpr char kAthTestSymbol[] = "_Z7athtestv";  // athtest()

[[noreturn]] void usage_error(const std::string& reason) {
  std::string line = "mmi-host: " + reason + " (see mmi-host --help)\n";
  mmi_cli::write_all(2, line.data(), line.size());
  std::exit(kUsageError);
}

// The simulated phone moves the working directory, so every path from the
// command line is made absolute first.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// A descriptor of our own for what was standard output, and descriptor 1
// onto standard error; the same for standard input and /dev/null.
void take_standard_streams(int* reply_fd, int* request_fd) {
  std::fflush(stdout);
  *reply_fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  *request_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (*reply_fd < 0) usage_error("cannot duplicate standard output");
  dup2(2, 1);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
}

// A sanitizer runtime may start a thread of its own through the shim the
// first time the process creates one (ThreadSanitizer's background thread,
// in some versions); starting one thread of ours first keeps that out of
// the trace and of MMI_FAULT's counting.
void start_sanitizer_threads() {
  mmi_shim::host_scope ours;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    pthread_join(thread, nullptr);
  }
}

void* find_dispatcher(const std::string& module_path, mmi_cli::dispatch_kind kind) {
  const char* symbol = kind == mmi_cli::dispatch_kind::wcn   ? kWcnTestSymbol
                       : kind == mmi_cli::dispatch_kind::bcm ? kBcmTestSymbol
                                                             : kAthTestSymbol;
  // Already loaded by load_module(); RTLD_NOLOAD only hands out its handle.
  void* library = dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* function = library != nullptr ? dlsym(library, symbol) : nullptr;
  if (function == nullptr) usage_error("the module has no " + std::string(symbol));
  return function;
}

int run_one(mmi_module* module, const mmi_cli::options& parsed, void* function) {
  switch (parsed.dispatch) {
    case mmi_cli::dispatch_kind::entry: return mmi_host::call_entry(module);
    case mmi_cli::dispatch_kind::wcn: return reinterpret_cast<int (*)(int)>(function)(parsed.wcn_version);
    case mmi_cli::dispatch_kind::bcm:
    case mmi_cli::dispatch_kind::ath: return reinterpret_cast<int (*)()>(function)();
  }
  return -1;
}

void print_verdict(const std::vector<std::string>& words, int verdict) {
  std::string line = "verdict: " + mmi_cli::join_words(words) + ": ";
  line += verdict == 0 ? "pass" : verdict == -1 ? "fail" : "fail (" + std::to_string(verdict) + ")";
  line += "\n";
  mmi_cli::write_all(2, line.data(), line.size());
}

// Hands back the next request: the next argument, or the next line of
// standard input that is not skipped. False when there are no more.
class request_source {
 public:
  request_source(const mmi_cli::options& parsed, int request_fd) : parsed_(parsed) {
    if (parsed_.requests.empty() && request_fd >= 0) input_ = fdopen(request_fd, "r");
  }

  bool next(std::vector<std::string>* words) {
    if (!parsed_.requests.empty()) {
      if (next_argument_ == parsed_.requests.size()) return false;
      *words = mmi_cli::split_words(parsed_.requests[next_argument_++]);
      return true;
    }
    if (input_ == nullptr) return false;
    char* line = nullptr;
    std::size_t capacity = 0;
    bool found = false;
    for (ssize_t length; !found && (length = getline(&line, &capacity, input_)) >= 0;) {
      std::string text(line, static_cast<std::size_t>(length));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      found = mmi_cli::parse_request_line(text, words);
    }
    std::free(line);
    return found;
  }

 private:
  const mmi_cli::options& parsed_;
  std::size_t next_argument_ = 0;
  FILE* input_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // Commands the module starts inherit the default, so a reader that goes
  // away ends a writing tool instead of leaving it blocked.
  signal(SIGPIPE, SIG_DFL);

  mmi_cli::options parsed;
  std::string error;
  if (!mmi_cli::parse_options(argc, argv, &parsed, &error)) usage_error(error);
  if (parsed.help) {
    std::string text = mmi_cli::usage_text();
    mmi_cli::write_all(1, text.data(), text.size());
    return 0;
  }
  // The shim reads MMI_TRACE at its first traced call, which comes later.
  if (parsed.trace) setenv("MMI_TRACE", "1", 1);

  std::string module_path = absolute(parsed.module_path.empty() ? mmi_cli::default_module_path() : parsed.module_path);
  if (parsed.version) {
    mmi_cli::version_info versions = mmi_cli::read_versions(module_path);
    std::string text = mmi_cli::version_text(versions);
    mmi_cli::write_all(1, text.data(), text.size());
    return versions.module_error.empty() ? 0 : 1;
  }
  std::string reply_log = absolute(parsed.reply_log);
  std::string sim_state = absolute(parsed.sim_state);

  int reply_fd = -1;
  int request_fd = -1;
  take_standard_streams(&reply_fd, &request_fd);
  mmi_cli::reply_output output(reply_fd);
  if (!reply_log.empty() && !output.open_log(reply_log, &error)) usage_error(error);

  start_sanitizer_threads();
  if (parsed.sim) {
    std::string resolved;
    bool started;
    {
      mmi_shim::host_scope ours;  // the phone's set-up is not the module's doing
      started = sim::start_session(sim_state, mmi_cli::sim_tools_dir(), parsed.sim_knobs, &resolved,
                                   &error);
    }
    if (!started) usage_error("cannot start the simulated phone: " + error);
    std::fprintf(stderr, "mmi-host: simulated phone in %s\n", resolved.c_str());
  }

  mmi_module* module = mmi_host::load_module(module_path.c_str(), &error);
  if (module == nullptr) usage_error(error);
  void* function = nullptr;
  if (parsed.dispatch != mmi_cli::dispatch_kind::entry) {
    function = find_dispatcher(module_path, parsed.dispatch);
    if (parsed.config_given || parsed.run_mode_given) {
      std::fprintf(stderr, "mmi-host: --config and --run-mode play no part with --dispatch %s\n",
                   parsed.dispatch_text.c_str());
    }
  }
  for (const auto& [key, value] : parsed.config) {
    mmi_host::set_config(mmi_host::module_name(module), key.c_str(), value.c_str());
  }
  mmi_host::set_run_mode(module, parsed.run_mode);
  mmi_host::set_reply_sink(&mmi_cli::reply_output::sink, &output);

  mmi_cli::start_ticker();
  request_source source(parsed, request_fd);
  bool all_passed = true;
  std::vector<std::string> words;
  while (source.next(&words)) {
    output.request_begins(words);
    mmi_host::set_request(module, words);
    mmi_cli::ticker_begin();
    int verdict = run_one(module, parsed, function);
    mmi_cli::ticker_end();
    output.request_ends(verdict);
    if (parsed.verdicts) print_verdict(words, verdict);
    if (verdict != 0) all_passed = false;
  }
  std::fflush(stdout);
  return all_passed ? 0 : 1;
}
