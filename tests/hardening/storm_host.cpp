// storm-host: one process of the storm test. It loads mmi_wifi.so through
// our host library on a fresh simulated phone, as mmi-host does, and sends
// it a long random mix of requests of all three dispatchers, one at a time,
// while other threads press the pass and fail buttons at random moments.
//
// Every request's replies are checked against the sequences that request
// can answer with (which one depends on what the radio is doing, which the
// workers change behind the requests' backs), so a lost, doubled, reordered
// or altered reply is caught. The verdict is checked too, against the
// sequence that came, unless a button callback ran while the request did:
// the buttons set the verdict by design.
//
//   storm-host --module build/mmi_wifi.so --tools build/sim/bin
//              --requests 64 --seed 7 [--callback-threads 2]
//              [--callback-gap-ms 1500] [--deadline-s 200] [--state DIR]
//
// Standard output: the figures on one line, then one line per fault found:
//   storm requests=64 verdicts_checked=40 callbacks=61 callbacks_between=8
//         worker_threads=23 stray_replies=0 elapsed_ms=51234 stopped_early=0 faults=0
//   fault request 17 (bcm "state"): ...
// Exit status 0 when nothing was found, 1 otherwise, 2 on a usage error.
// MMI_TRACE_FILE must be set (the shim records the module's thread starts
// there); the figures count its pthread_create records.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/libmmi.h"
#include "sim/session.h"
#include "tools/shim/shim.h"

namespace {

// ---------------------------------------------------------------------------
// What a request may answer.

enum class dispatcher { pronto_entry, prima, bcm, ath };
const char* dispatcher_name(dispatcher d) {
  switch (d) {
    case dispatcher::pronto_entry: return "entry";
    case dispatcher::prima: return "prima";
    case dispatcher::bcm: return "bcm";
    case dispatcher::ath: return "ath";
  }
  return "?";
}

// One element of an answer: a fixed text, the scan count reply (with a
// count that starts with a digit 1-9, or any other), or any number of
// relayed output lines, each followed by a reply "\n".
enum class piece_kind { text, count_found, count_not_found, relayed_lines };
struct piece {
  piece_kind kind;
  const char* text;
};
piece T(const char* text) { return {piece_kind::text, text}; }
const piece kCountFound{piece_kind::count_found, nullptr};
const piece kCountNotFound{piece_kind::count_not_found, nullptr};
const piece kRelayed{piece_kind::relayed_lines, nullptr};

struct answer {
  std::vector<piece> pieces;
  int verdict;
};

struct request_kind {
  std::vector<dispatcher> served_by;
  const char* words;  // split on blanks; "" is a request with no parameters
  int weight;         // how often it is drawn; requests that pause 1 s are rarer
  std::vector<answer> answers;
};

// Replies, as the module sends them.
constexpr char kOnOk[] = "WIFI on success!\n";
constexpr char kOnFailed[] = "WIFI on failed!\n";
constexpr char kOffOk[] = "WIFI off success!\n";
constexpr char kOffFailed[] = "WIFI disconnect failed!\n";
constexpr char kTeardown[] = "wifi turn off in test mode sucess!\n";
constexpr char kTestOnOk[] = "wifi testmode on success!\n";
constexpr char kTestOnFailed[] = "wifi testmode on failed!\n";
constexpr char kTestOffOk[] = "wifi testmode off success!\n";
constexpr char kTestOffFailed[] = "wifi testmode off failed!\n";
constexpr char kNotNormal[] = "wifi is not in normal mode, please turn on it first!\n";
constexpr char kOpenFailed[] = "WIFI open failed!\n";
constexpr char kScanOk[] = "WIFI test success!\n";
constexpr char kScanFailed[] = "WIFI test failed!\n";
constexpr char kConnectOk[] = "WIFI connect softap success!\n";
constexpr char kConnectFailed[] = "WIFI connect softap failed!\n";
constexpr char kNotTestMode[] = "wifi is not in testmode, please turn on it first!\n";
constexpr char kSingleCarrier[] = "entry single carrier wave testmode!\n";

const std::vector<dispatcher> kWcn = {dispatcher::pronto_entry, dispatcher::prima};
const std::vector<dispatcher> kPronto = {dispatcher::pronto_entry};
const std::vector<dispatcher> kPrima = {dispatcher::prima};
const std::vector<dispatcher> kFamilies = {dispatcher::bcm, dispatcher::ath};
const std::vector<dispatcher> kBcm = {dispatcher::bcm};
const std::vector<dispatcher> kAll = {dispatcher::pronto_entry, dispatcher::prima, dispatcher::bcm,
                                      dispatcher::ath};

const answer kNothing{{}, 0};
const answer kNormalGate{{T(kNotNormal), T(kOpenFailed)}, -1};
const answer kTestGate{{T(kNotTestMode)}, -1};

// clang-format off
const std::vector<request_kind>& request_kinds() {
  static const std::vector<request_kind>* kinds = new std::vector<request_kind>{
      // WCN power verbs: the switch waits for its worker and tells how it went.
      {kPronto, "on", 6, {{{T(kOnOk)}, 0}, {{T(kOnFailed)}, 0}, {{T(kTeardown), T(kOnOk)}, 0},
                          {{T(kTeardown), T(kOnFailed)}, 0}}},
      {kPrima, "on", 3, {{{T(kOnOk)}, 0}, {{T(kOnFailed)}, 0}}},
      {kWcn, "off", 4, {{{T(kOffOk)}, 0}, {{T(kOffFailed)}, 0}}},
      {kPronto, "testmode on", 6, {{{T(kTestOnOk)}, 0}, {{T(kTestOnFailed)}, 0},
                                   {{T(kTeardown), T(kTestOnOk)}, 0},
                                   {{T(kTeardown), T(kTestOnFailed)}, 0}}},
      {kPrima, "testmode on", 2, {{{T(kTestOnOk)}, 0}, {{T(kTestOnFailed)}, 0}}},
      {kWcn, "testmode off", 3, {{{T(kTestOffOk)}, 0}, {{T(kTestOffFailed)}, 0}}},
      // WCN normal-mode verbs behind their gate.
      {kWcn, "state", 6, {kNormalGate, {{kCountFound, T(kScanOk)}, 0}, {{kCountNotFound, T(kScanFailed)}, -1}}},
      {kWcn, "connect 2.4G", 3, {kNormalGate, {{T(kConnectOk)}, 0}, {{T(kConnectFailed)}, -1}}},
      {kWcn, "connect", 2, {kNormalGate, {{T(kConnectFailed)}, -1}}},
      {kWcn, "disconnect", 2, {{{T("WIFI disconnect softap success!\n")}, 0}}},
      {kWcn, "setband 2.4G", 2, {kNormalGate, {{T("WIFI setband 2.4G success!\n")}, 0}}},
      {kWcn, "setband auto", 2, {kNormalGate, {{T("WIFI setband auto success!\n")}, 0}}},
      {kWcn, "setband", 2, {kNormalGate, {{T("WIFI setband failed with invalid argument!\n")}, -1}}},
      // WCN RF rows behind the test-mode gate.
      {kWcn, "tx 11n 36 ht20", 5, {kTestGate, {{T("wifi tx test 11n 36 ht20 success!\n")}, 0}}},
      {kWcn, "tx 11b 1", 3, {kTestGate, {{T("wifi tx test 11b 1 success!\n")}, 0}}},
      {kWcn, "tx 11a 153", 2, {kTestGate, {{T("wifi tx test 11a 153 success!\n")}, 0}}},
      {kWcn, "tx off", 2, {kTestGate, {{T("wifi tx close success!\n")}, 0}}},
      {kWcn, "tx 11n 36", 2, {kTestGate, kNothing}},
      {kWcn, "rx 7 on", 3, {kTestGate, {{T("wifi rx 7 on success!\n")}, 0}}},
      {kWcn, "rx 157 report", 3, {kTestGate, {{kRelayed, T("wifi rx 157 report success!\n")}, 0}}},
      {kWcn, "rx", 1, {kTestGate, kNothing}},
      // Broadcom and Atheros: workers started and not waited for.
      {kFamilies, "on", 6, {{{T(kOnOk)}, 0}}},
      {kFamilies, "off", 4, {{{T(kOffOk)}, 0}}},
      {kFamilies, "testmode on", 3, {{{T("Turn on wifi testmode!\n")}, 0}}},
      {kFamilies, "testmode off", 3, {{{T("Turn off wifi testmode!\n")}, 0}}},
      {kFamilies, "state", 8, {{{T(kScanOk)}, 0}, {{T(kScanFailed)}, 0}, {{T(kOpenFailed)}, 0}}},
      {kFamilies, "tx 11b 1", 1, {{{T("entry 11b 1*****!\n")}, 0}}},
      {kFamilies, "tx off", 1, {{{T("turn off wifi tx!\n")}, 0}}},
      {kFamilies, "tx 11a 36", 2, {kNothing}},
      {kFamilies, "rx 13 report", 1, {{{kRelayed}, 0}}},
      {kBcm, "rx 1 on", 1, {kNothing}},
      {kFamilies, "rx 36 on", 2, {kNothing}},
      // Every dispatcher: words that match nothing, and no parameters.
      {kAll, "nst on", 1, {{{T(kSingleCarrier)}, 0}}},
      {kAll, "nst off", 2, {kNothing}},
      {kAll, "ON", 2, {kNothing}},
      {kAll, "testmode", 2, {kNothing}},
      {kAll, "testmode foo", 1, {kNothing}},
      {kAll, "", 3, {kNothing}},
  };
  return *kinds;
}
// clang-format on

bool is_count_reply(const std::string& text, bool found) {
  static const std::string kHead = "wifi scan ap count: ";
  if (text.compare(0, kHead.size(), kHead) != 0 || text.back() != '\n') return false;
  // At most three captured characters, then the format's own line feed.
  std::string captured = text.substr(kHead.size(), text.size() - kHead.size() - 1);
  if (captured.size() > 3) return false;
  bool digit_found = !captured.empty() && captured[0] >= '1' && captured[0] <= '9';
  return digit_found == found;
}

// Matches replies[at...] against pieces[p...]; relayed lines take any
// number of (line, "\n") pairs.
// Recursive: one level per piece of the answer, a handful.
bool matches(const std::vector<std::string>& replies,  // NOLINT(misc-no-recursion)
             std::size_t at, const std::vector<piece>& pieces, std::size_t p) {
  if (p == pieces.size()) return at == replies.size();
  const piece& next = pieces[p];
  switch (next.kind) {
    case piece_kind::text:
      return at < replies.size() && replies[at] == next.text &&
             matches(replies, at + 1, pieces, p + 1);
    case piece_kind::count_found:
    case piece_kind::count_not_found:
      return at < replies.size() &&
             is_count_reply(replies[at], next.kind == piece_kind::count_found) &&
             matches(replies, at + 1, pieces, p + 1);
    case piece_kind::relayed_lines:
      if (matches(replies, at, pieces, p + 1)) return true;
      // A relayed piece is at most 1023 characters and not empty.
      return at + 1 < replies.size() && !replies[at].empty() && replies[at].size() <= 1023 &&
             replies[at + 1] == "\n" && matches(replies, at + 2, pieces, p);
  }
  return false;
}

std::string quoted(const std::vector<std::string>& replies) {
  std::string out;
  for (const std::string& reply : replies) {
    out += " \"";
    for (char c : reply) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    out += "\"";
  }
  return out.empty() ? " (none)" : out;
}

// ---------------------------------------------------------------------------
// The host side.

struct reply_collector {
  std::atomic<bool> in_request{false};
  std::vector<std::string>
      replies;  // of the running request; only the sink and, between requests, main touch it
  std::atomic<int> stray{0};  // replies that came while no request ran
};

void collect(const char* text, std::size_t length, void* context) {
  auto* collector = static_cast<reply_collector*>(context);
  if (!collector->in_request.load()) {
    collector->stray.fetch_add(1);
    return;
  }
  collector->replies.emplace_back(text, length);
}

// Button presses, counted around each call so that a request can tell
// whether one overlapped it: none did when every press that had started by
// its end had also finished before its start.
std::atomic<long> g_presses_started{0};
std::atomic<long> g_presses_finished{0};
std::atomic<bool> g_stop_pressing{false};

using button_callback = int (*)(mmi_button*);
button_callback g_pass = nullptr;
button_callback g_fail = nullptr;

void press(bool pass) {
  g_presses_started.fetch_add(1);
  (pass ? g_pass : g_fail)(nullptr);
  g_presses_finished.fetch_add(1);
}

void press_at_random(unsigned seed, int mean_gap_ms) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> gap(0, 2 * mean_gap_ms);
  std::bernoulli_distribution pass(0.5);
  while (!g_stop_pressing.load()) {
    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap(random));
    while (!g_stop_pressing.load() && std::chrono::steady_clock::now() < wake)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!g_stop_pressing.load()) press(pass(random));
  }
}

std::vector<std::string> split_words(const char* words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

long count_thread_starts(const char* trace_path) {
  std::ifstream trace(trace_path);
  long starts = 0;
  for (std::string line; std::getline(trace, line);)
    if (line.find("\tpthread_create\t") != std::string::npos) ++starts;
  return starts;
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "storm-host: %s\n", why.c_str());
  std::exit(2);
}

struct options {
  std::string module;
  std::string tools;
  std::string state;  // the phone's state directory; empty: a fresh one under $TMPDIR
  int requests = 64;
  unsigned seed = 1;
  int callback_threads = 2;
  int callback_gap_ms = 1500;
  int between_every = 8;  // a press between two requests after every this many
  int deadline_s = 200;
};

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--module")
      o.module = value;
    else if (arg == "--tools")
      o.tools = value;
    else if (arg == "--state")
      o.state = value;
    else if (arg == "--requests")
      o.requests = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    else if (arg == "--seed")
      o.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    else if (arg == "--callback-threads")
      o.callback_threads = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    else if (arg == "--callback-gap-ms")
      o.callback_gap_ms = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    else if (arg == "--deadline-s")
      o.deadline_s = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    else
      usage("unknown option " + arg);
  }
  if (o.module.empty() || o.tools.empty()) usage("--module and --tools are needed");
  if (o.requests < 1 || o.callback_gap_ms < 1 || o.deadline_s < 1) usage("counts must be positive");
  return o;
}

// A thread of ours before anything else, so that a sanitizer runtime's own
// first thread start stays out of the shim's records (as mmi-host does).
void start_sanitizer_threads() {
  mmi::shim_host_scope ours;
  std::thread([] {}).join();
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int main(int argc, char** argv) {
  options o = parse(argc, argv);
  const char* trace_path = std::getenv("MMI_TRACE_FILE");
  if (trace_path == nullptr || *trace_path == '\0') usage("MMI_TRACE_FILE must be set");

  // The commands' own output and the module's diagnostics are not ours to
  // read: standard output carries the figures only.
  int figures_fd = dup(1);
  int null_fd = open("/dev/null", O_RDWR);
  if (figures_fd < 0 || null_fd < 0) usage("cannot set up the standard streams");
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  FILE* figures = fdopen(figures_fd, "w");

  start_sanitizer_threads();
  std::string error;
  sim::phone_session phone;
  {
    mmi::shim_host_scope ours;
    if (!phone.start(o.state, o.tools, {}, &error)) usage("simulated phone: " + error);
  }
  mmi_module* module = libmmi::load_module(o.module.c_str(), &error);
  if (module == nullptr) usage(error);
  void* library = dlopen(o.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto wcntest = reinterpret_cast<int (*)(int)>(dlsym(library, "_Z7wcntesti"));
  auto bcmtest = reinterpret_cast<int (*)()>(dlsym(library, "_Z7bcmtestv"));
  auto athtest = reinterpret_cast<int (*)()>(dlsym(library, "_Z7athtestv"));
  g_pass = reinterpret_cast<button_callback>(dlsym(library, "_Z11btn_cb_passP10mmi_button"));
  g_fail = reinterpret_cast<button_callback>(dlsym(library, "_Z11btn_cb_failP10mmi_button"));
  if (!wcntest || !bcmtest || !athtest || !g_pass || !g_fail)
    usage("the module lacks an operation");

  auto* collector = new reply_collector;  // left for workers that outlive main
  libmmi::set_reply_sink(collect, collector);

  std::vector<std::thread> pressers;
  {
    mmi::shim_host_scope ours;
    for (int i = 0; i < o.callback_threads; ++i)
      pressers.emplace_back(press_at_random, o.seed * 1000 + static_cast<unsigned>(i),
                            o.callback_gap_ms);
  }

  // Each dispatcher weighted by the requests it serves.
  const std::vector<request_kind>& kinds = request_kinds();
  std::vector<std::pair<const request_kind*, dispatcher>> draws;
  std::vector<int> weights;
  for (const request_kind& kind : kinds) {
    for (dispatcher d : kind.served_by) {
      draws.emplace_back(&kind, d);
      weights.push_back(kind.weight);
    }
  }
  std::mt19937 random(o.seed);
  std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());

  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(o.deadline_s);
  int done = 0;
  int verdicts_checked = 0;
  long between = 0;
  std::vector<std::string> faults;
  for (; done < o.requests && std::chrono::steady_clock::now() < deadline; ++done) {
    if (done > 0 && done % o.between_every == 0) {
      // A press between two requests: it must not reach the next verdict.
      mmi::shim_host_scope ours;
      std::thread([&random] { press(random() % 2 == 0); }).join();
      ++between;
    }
    const auto& [kind, which] = draws[draw(random)];
    libmmi::set_request(module, split_words(kind->words));
    collector->replies.clear();
    long finished_before = g_presses_finished.load();
    collector->in_request.store(true);
    int verdict = 0;
    switch (which) {
      case dispatcher::pronto_entry: verdict = libmmi::call_entry(module); break;
      case dispatcher::prima: verdict = wcntest(0); break;
      case dispatcher::bcm: verdict = bcmtest(); break;
      case dispatcher::ath: verdict = athtest(); break;
    }
    collector->in_request.store(false);
    bool pressed_during = g_presses_started.load() != finished_before;

    const std::vector<std::string>& replies = collector->replies;
    const answer* matched = nullptr;
    for (const answer& possible : kind->answers)
      if (matches(replies, 0, possible.pieces, 0)) matched = &possible;
    std::string what = "request " + std::to_string(done) + " (" + dispatcher_name(which) + " \"" +
                       kind->words + "\"): ";
    if (matched == nullptr) {
      faults.push_back(what + "replies no answer of this request has:" + quoted(replies));
    } else if (!pressed_during) {
      ++verdicts_checked;
      if (verdict != matched->verdict)
        faults.push_back(what + "verdict " + std::to_string(verdict) + " after" + quoted(replies));
    } else if (verdict != 0 && verdict != -1) {
      faults.push_back(what + "verdict " + std::to_string(verdict) + " is neither pass nor fail");
    }
  }
  long elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());

  g_stop_pressing.store(true);
  for (std::thread& presser : pressers) presser.join();
  int stray = collector->stray.load();
  if (stray != 0) faults.push_back(std::to_string(stray) + " replies came while no request ran");

  std::fprintf(figures,
               "storm requests=%d verdicts_checked=%d callbacks=%ld callbacks_between=%ld "
               "worker_threads=%ld stray_replies=%d elapsed_ms=%ld stopped_early=%d faults=%zu\n",
               done, verdicts_checked, g_presses_finished.load(), between,
               count_thread_starts(trace_path), stray, elapsed_ms, done < o.requests ? 1 : 0,
               faults.size());
  for (const std::string& fault : faults) std::fprintf(figures, "fault %s\n", fault.c_str());
  std::fflush(figures);
  return faults.empty() && done == o.requests ? 0 : 1;
}
