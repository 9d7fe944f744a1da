// A stand-in module for the CLI tests: registers "WIFI" like the real one and
// answers a few verbs that each exercise one thing mmi-host must get right.
//
//   echo W...      one reply per word, each the word alone
//   format         replies built from printf conversions, one long
//   noise          writes to stdout and stderr and runs a command that prints
//   fail           verdict -1
//   exit           a reply, then exit(1) in the middle of the request
//   run            system(" true ") twice, blanks at both ends kept, and
//                  replies with each status
//   pipe           popen() of a printf, relayed; or how it failed
//   thread         a worker that runs system("true worker"), joined; on a
//                  failed start: "Create pthread error!" and exit(1)
//   config KEY     the KEY's value in the module's domain, in brackets
//   mode           the run mode and the request's count
//   stdin          a command that reads standard input to its end
//   sigpipe        whether a command it starts has SIGPIPE at its default
//   sleep MS       takes that long, then replies "slept\n"
//   lines W...     one reply per word, each the word and a line feed
//   big N          one reply of N 'x' and a line feed, then "after big\n"
//   slow           system("sleep 5"), then "slow success!\n" whatever it gave
//   hang           system() of a command that never ends
//   hang-pipe      popen() of a command that never ends, read to its end
//   hang-worker    a detached worker whose command never ends; "started\n"
//   daemon         a command that leaves a process behind it ("&"); "left\n"
//   halves         a line on standard error in two halves 300 ms apart, then
//                  a command's line without its line feed; "halved\n"
// Direct dispatchers (found with --dispatch): wcntest(int), bcmtest(),
// athtest() each reply "<name> <verb>\n", wcntest with its version.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/mmi.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

mmi_module* g_fake = nullptr;

const char* word(const request_params* request, int index) {
  return index < request->count ? request->values[index] : "";
}

void run_twice() {
  // The status of each call shows an injected failure (-1) apart from 0.
  int first = system(" true ");
  int second = system(" true ");
  g_fake->send_reply("system %d %d\n", first, second);
}

void relay_pipe() {
  FILE* pipe = popen("printf 'line %s\\n' one", "r");
  if (pipe == nullptr) {
    g_fake->send_reply("popen null %s\n", errno == EMFILE ? "EMFILE" : std::strerror(errno));
    return;
  }
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) g_fake->send_reply("%s", line);
  pclose(pipe);
}

void* hanging_worker(void*) {
  system("sleep 3600");
  return nullptr;
}

void* worker(void*) {
  system("true worker");
  return nullptr;
}

void start_worker() {
  pthread_t thread;
  int status = pthread_create(&thread, nullptr, worker, nullptr);
  if (status != 0) {
    std::puts("Create pthread error!");
    g_fake->send_reply("thread %s\n", status == EAGAIN ? "EAGAIN" : std::strerror(status));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  g_fake->send_reply("thread done\n");
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int answer(mmi_module* module) {
  request_params* request = module->get_params();
  for (int i = 0; i < request->count; ++i) std::fprintf(stderr, "%s\n", request->values[i]);
  std::string verb = word(request, 1);
  int verdict = 0;
  if (verb == "echo") {
    for (int i = 2; i < request->count; ++i) module->send_reply("%s", request->values[i]);
  } else if (verb == "format") {
    module->send_reply("%d%% %s|%5s|\n", 100, "%n", "ab");
    module->send_reply("%s\n", std::string(3000, 'x').c_str());
  } else if (verb == "noise") {
    std::printf("printf noise\n");
    std::puts("puts noise");
    std::fprintf(stderr, "stderr noise\n");
    system("echo command noise");
    module->send_reply("quiet\n");
  } else if (verb == "fail") {
    verdict = -1;
  } else if (verb == "exit") {
    module->send_reply("bye\n");
    std::exit(1);
  } else if (verb == "run") {
    run_twice();
  } else if (verb == "pipe") {
    relay_pipe();
  } else if (verb == "thread") {
    start_worker();
  } else if (verb == "config") {
    const char* value = mmi_config::query_config_value(mmi_config::get_config_domain_name(g_fake),
                                                       word(request, 2));
    module->send_reply("[%s]\n", value != nullptr ? value : "(none)");
  } else if (verb == "mode") {
    module->send_reply("mode %d count %d\n", module->get_run_mode(), request->count);
  } else if (verb == "stdin") {
    system("cat > /dev/null");
  } else if (verb == "sleep") {
    usleep(static_cast<useconds_t>(static_cast<int>(std::strtol(word(request, 2), nullptr, 10))) *
           1000);
    module->send_reply("slept\n");
  } else if (verb == "lines") {
    for (int i = 2; i < request->count; ++i) module->send_reply("%s\n", request->values[i]);
  } else if (verb == "big") {
    module->send_reply("%s\n",
                       std::string(std::strtoul(word(request, 2), nullptr, 10), 'x').c_str());
    module->send_reply("after big\n");
  } else if (verb == "slow") {
    system("sleep 5");
    module->send_reply("slow success!\n");
  } else if (verb == "hang") {
    system("sleep 3600");
  } else if (verb == "hang-pipe") {
    if (FILE* pipe = popen("sleep 3600", "r")) {
      while (std::fgetc(pipe) != EOF) {
      }
      pclose(pipe);
    }
  } else if (verb == "hang-worker") {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, hanging_worker, nullptr) == 0) pthread_detach(thread);
    module->send_reply("started\n");
  } else if (verb == "halves") {
    std::fputs("first half", stderr);
    usleep(300 * 1000);  // time for the progress line's redraws
    std::fputs(", second half\n", stderr);
    system("printf 'no line feed' >&2");
    module->send_reply("halved\n");
  } else if (verb == "daemon") {
    system("sleep 3600 >/dev/null 2>&1 &");
    module->send_reply("left\n");
  } else if (verb == "sigpipe") {
    // The command's own view: the ignored-signal mask it was started with.
    FILE* status = popen("grep SigIgn /proc/self/status", "r");
    unsigned long long ignored = ~0ULL;
    if (status != nullptr) {
      // A line the kernel writes; unread, the mask stays all ones.
      // NOLINTNEXTLINE(cert-err34-c)
      if (std::fscanf(status, "SigIgn: %llx", &ignored) != 1) ignored = ~0ULL;
      pclose(status);
    }
    bool sigpipe_ignored = (ignored >> (SIGPIPE - 1)) & 1U;
    module->send_reply("sigpipe %s\n", sigpipe_ignored ? "not default" : "default");
  }
  module->clean_source();
  return verdict;
}

int direct(const std::string& name) {
  request_params* request = g_fake->get_params();
  g_fake->send_reply("%s %s\n", name.c_str(), word(request, 1));
  g_fake->clean_source();
  return 0;
}

__attribute__((constructor)) void register_fake() {
  g_fake = mmi_module::register_module("WIFI", answer);
}

}  // namespace

FAKE_EXPORT int wcntest(int version) { return direct("wcntest(" + std::to_string(version) + ")"); }
FAKE_EXPORT int bcmtest() { return direct("bcmtest"); }
FAKE_EXPORT int athtest() { return direct("athtest"); }
