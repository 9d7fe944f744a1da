// mmi-host: loads the Wi-Fi test module the way the factory test host does
// and runs requests through it, one at a time, in this one process.
//
// Standard output is the requester's channel: it carries the replies,
// verbatim, and nothing else. At start the real standard output moves to a
// private descriptor for the replies and descriptor 1 becomes a copy of
// standard error, so the module's printf/puts and the output of the commands
// it runs land on standard error. Standard input likewise moves aside and
// becomes /dev/null, so a command the module runs cannot eat the requests.
//
// The run itself (records, expectations, how it ends) is run_record's; the
// watcher thread ends it on a signal or a timeout.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/mmi_host.h"
#include "sim/session.h"
#include "tools/children.h"
#include "tools/expectations.h"
#include "tools/line_reader.h"
#include "tools/locations.h"
#include "tools/options.h"
#include "tools/reply_output.h"
#include "tools/request_lines.h"
#include "tools/run_record.h"
#include "tools/shim.h"
#include "tools/ticker.h"
#include "tools/version_text.h"
#include "tools/watcher.h"

namespace {

constexpr int kUsageError = mmi_cli::kExitUsage;
constexpr char kStandardInput[] = "standard input";

// The module's dispatchers, looked up by their C++ names.
constexpr char kWcnTestSymbol[] = "_Z7wcntesti";  // wcntest(int)
constexpr char kBcmTestSymbol[] = "_Z7bcmtestv";  // bcmtest()
constexpr char kAthTestSymbol[] = "_Z7athtestv";  // athtest()

// Also after the phone was set up: finish() then removes it.
[[noreturn]] void usage_error(const std::string& reason) {
  std::string line = "mmi-host: " + reason + " (see mmi-host --help)\n";
  mmi_cli::write_all(2, line.data(), line.size());
  mmi_cli::run_record::instance().finish(mmi_cli::ending::bad_input);
  std::exit(kUsageError);
}

// Descriptors 0, 1 and 2 open, each closed one on /dev/null, as daemons and
// shells do: otherwise the first file opened (the reply log, the report)
// would become standard error or output. Tells whether standard input was
// closed.
bool open_standard_descriptors() {
  bool input_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) input_closed = true;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  return input_closed;
}

// Standard input as a script: refused at once when it cannot be read.
void check_request_input(bool input_closed) {
  if (input_closed) usage_error("standard input is closed; give the requests as arguments or on it");
  struct stat info {};
  int flags = fcntl(0, F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_WRONLY) usage_error("standard input is open for writing only");
  if (fstat(0, &info) == 0 && S_ISDIR(info.st_mode)) usage_error("standard input is a directory");
}

int open_output_file(const std::string& path, const char* what) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) usage_error(std::string("cannot write ") + what + " " + path + ": " + std::strerror(errno));
  return fd;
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

// One item of the requests: a request, an expectation line under the
// previous one, the end, or a line that is refused.
struct source_item {
  enum kind { request, expectation, end, bad } kind = end;
  int line = 0;  // script line; 0 for a command-line request
  std::vector<std::string> words;
  std::string text;   // an expectation line as written
  std::string error;  // for bad
};

// The requests: the command-line arguments, or the script on standard
// input, read one bounded line at a time as the run goes, so a program that
// feeds requests one by one and waits for each reply works as before. The
// caller holds guard() around next().
class request_source {
 public:
  request_source(const mmi_cli::options& parsed, int request_fd)
      : parsed_(parsed), reader_(parsed.requests.empty() ? request_fd : -1) {}

  std::mutex& guard() { return reader_.guard(); }

  source_item next(bool only_ready = false) {
    source_item item;
    if (!parsed_.requests.empty()) {
      if (next_argument_ < parsed_.requests.size()) {
        item.kind = source_item::request;
        item.words = mmi_cli::split_words(parsed_.requests[next_argument_++]);
        read_ahead_ = item;
      }
      return item;
    }
    if (done_) return item;
    std::string text;
    for (;;) {
      mmi_cli::line_status status = reader_.next(&text, only_ready);
      item.line = reader_.line_number();
      if (status == mmi_cli::line_status::end) return item;
      if (status != mmi_cli::line_status::line) {
        done_ = true;
        item.kind = source_item::bad;
        item.error = mmi_cli::line_problem(kStandardInput, item.line, status, reader_.errno_value());
        return item;
      }
      if (mmi_cli::is_expectation_line(text)) {
        item.kind = source_item::expectation;
        item.text = text;
        return item;
      }
      if (mmi_cli::parse_request_line(text, &item.words)) {
        item.kind = source_item::request;
        read_ahead_ = item;
        return item;
      }
    }
  }

  // The request last handed out is now running.
  void started() { read_ahead_.reset(); }

  // What can still be read without waiting, for the "not run" records: the
  // request read while reading the previous one's expectations, and more.
  // Gives up when the request thread is reading.
  std::vector<mmi_cli::unrun_request> rest() {
    std::vector<mmi_cli::unrun_request> found;
    std::unique_lock<std::mutex> lock(guard(), std::try_to_lock);
    if (!lock.owns_lock()) return found;
    if (read_ahead_) found.push_back({read_ahead_->line, read_ahead_->words, {}});
    read_ahead_.reset();
    for (;;) {
      source_item item = next(true);
      if (item.kind == source_item::request) {
        found.push_back({item.line, item.words, {}});
      } else if (item.kind == source_item::expectation && !found.empty()) {
        found.back().expectation_lines.emplace_back(item.line, item.text);
      } else if (item.kind != source_item::expectation) {
        return found;
      }
    }
  }

 private:
  const mmi_cli::options& parsed_;
  std::size_t next_argument_ = 0;
  mmi_cli::line_reader reader_;
  bool done_ = false;
  std::optional<source_item> read_ahead_;  // read, not yet started
};

// The shim's events, into the run record.
void on_shim_event(const mmi_shim_event* event, void*) { mmi_cli::run_record::instance().shim_event(*event); }

// The module ended the process with exit(): the run is recorded all the same.
void on_exit() { mmi_cli::run_record::instance().finish(mmi_cli::ending::module_exit); }

// mmi-host's and the module's versions and the module's build id for the
// header, as --version reads them from the files; empty ones are null.
void fill_versions(const std::string& module_path, mmi_cli::run_setup* setup) {
  mmi_cli::version_info versions = mmi_cli::read_versions(module_path);
  setup->host_version = versions.host;
  setup->module_version = versions.module;
  setup->module_build_id = versions.module_build_id;
}

}  // namespace

int main(int argc, char** argv) {
  bool input_closed = open_standard_descriptors();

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
  if (parsed.requests.empty()) check_request_input(input_closed);
  // The shim has named every refused MMI_FAULT entry already; a run with
  // faults other than those asked for proves nothing.
  if (const char* fault = nullptr; mmi_shim_fault_error(&fault) != 0) usage_error(fault);

  // Whatever the module's commands leave behind stays ours to end.
  mmi_cli::mark_our_processes();
  std::atexit(on_exit);

  std::string module_path = absolute(parsed.module_path.empty() ? mmi_cli::default_module_path() : parsed.module_path);
  if (parsed.version) {
    mmi_cli::version_info versions = mmi_cli::read_versions(module_path);
    std::string text = mmi_cli::version_text(versions);
    mmi_cli::write_all(1, text.data(), text.size());
    return versions.module_error.empty() ? 0 : 1;
  }
  std::string reply_log = absolute(parsed.reply_log);
  std::string sim_state = absolute(parsed.sim_state);

  mmi_cli::run_setup setup;
  // Opened before the simulated phone moves the working directory.
  if (!parsed.report.empty()) setup.report_fd = open_output_file(absolute(parsed.report), "report");
  if (!parsed.junit.empty()) setup.junit_fd = open_output_file(absolute(parsed.junit), "JUnit file");
  if (!parsed.timeline.empty()) setup.timeline_fd = open_output_file(absolute(parsed.timeline), "timeline");
  if (!parsed.trace_events.empty()) {
    setup.trace_events_fd = open_output_file(absolute(parsed.trace_events), "trace-event file");
  }

  int reply_fd = -1;
  int request_fd = -1;
  take_standard_streams(&reply_fd, &request_fd);
  mmi_cli::run_record& run = mmi_cli::run_record::instance();
  mmi_cli::reply_output output(reply_fd, &run);
  if (!reply_log.empty() && !output.open_log(reply_log, &error)) usage_error(error);

  start_sanitizer_threads();
  // The session owns a fresh phone's directory and removes it when closed:
  // at the run's finish however the run ends, or at once if it is refused.
  static sim::phone_session phone;
  if (parsed.sim) {
    bool started;
    {
      mmi_shim::host_scope ours;  // the phone's set-up is not the module's doing
      started = phone.start(sim_state, mmi_cli::sim_tools_dir(), parsed.sim_knobs, &error);
    }
    if (!started) usage_error("cannot start the simulated phone: " + error);
    std::fprintf(stderr, "mmi-host: simulated phone in %s\n", phone.state_dir().c_str());
    setup.sim = true;
    setup.sim_state = phone.state_dir();
    setup.close_sim = [] { return phone.close(); };
    run.configure(setup);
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

  setup.module_path = module_path;
  fill_versions(module_path, &setup);
  setup.station = parsed.station;
  setup.phone = parsed.phone;
  setup.config = parsed.config;
  setup.run_mode = parsed.run_mode;
  setup.dispatch = parsed.dispatch_text;
  setup.timeout_s = parsed.timeout_s;
  setup.strict = parsed.strict;
  setup.fail_fast = parsed.fail_fast;
  setup.verdicts = parsed.verdicts;
  setup.from_arguments = !parsed.requests.empty();
  run.configure(setup);

  request_source source(parsed, request_fd);
  run.set_rest_lister([&source] { return source.rest(); });
  mmi_shim_set_observer(on_shim_event, nullptr);
  run.begin();
  mmi_cli::start_watcher();
  mmi_cli::start_ticker();

  auto next_item = [&source] {
    std::lock_guard<std::mutex> lock(source.guard());
    return source.next();
  };
  source_item item = next_item();
  if (item.kind == source_item::expectation) {
    mmi_cli::write_all(2, "mmi-host: " + std::string(kStandardInput) + ":" + std::to_string(item.line) +
                              ": an expectation line before the first request\n");
    return run.finish(mmi_cli::ending::bad_input);
  }
  while (item.kind == source_item::request) {
    {
      std::lock_guard<std::mutex> lock(source.guard());
      source.started();
    }
    output.request_begins(item.words);
    run.request_begins(item.line, item.words);
    mmi_cli::wake_watcher();
    mmi_host::set_request(module, item.words);
    mmi_cli::ticker_begin();
    int verdict = run_one(module, parsed, function);
    mmi_cli::ticker_end();
    output.request_ends(verdict);
    run.request_returned(verdict);
    // A command the module ran was ended by Ctrl-C: the module does not
    // look, the host must.
    if (int signal = mmi_shim_interrupt_signal(); signal != 0) run.finish(mmi_cli::ending::interrupted, signal);
    // A signal that came while it ran (its commands got it too).
    if (int signal = mmi_cli::received_signal(); signal != 0) run.finish(mmi_cli::ending::interrupted, signal);
    // The expectation lines under it come next in the script.
    for (item = next_item(); item.kind == source_item::expectation; item = next_item()) {
      if (!run.add_expectation(item.text, &error)) {
        item.kind = source_item::bad;
        item.error = std::string(kStandardInput) + ":" + std::to_string(item.line) + ": " + error;
        break;
      }
    }
    if (item.kind == source_item::bad) break;
    if (!run.request_done() && parsed.fail_fast) return run.finish(mmi_cli::ending::failed_fast);
  }
  std::fflush(stdout);
  if (item.kind == source_item::bad) {
    mmi_cli::write_all(2, "mmi-host: " + item.error + "\n");
    return run.finish(mmi_cli::ending::bad_input);
  }
  return run.finish(mmi_cli::ending::completed);
}
