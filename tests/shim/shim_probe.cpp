// A host and a module in one, for the shim's tests: linked ahead of the C
// library as mmi-host is, so its own system(), popen(), pclose() and
// pthread_create() calls reach the shim as a module's would.
//
//   shim_probe STEP...
//     system CMD       system(CMD)
//     popen CMD        popen(CMD, "r"), read to the end, pclose()
//     host CMD         system(CMD) inside a host scope
//     threads N CMD    N threads at once, each runs system(CMD), popen(CMD)
//                      and system(CMD) again; all joined
//     clock -          the simulated clock from here on
//     sleep MS         usleep() of MS milliseconds
//     pauses MS,MS...  a thread, not joined, that sleeps each MS with usleep()
//                      and runs system("true") after each
//
// Standard output: one line per system/popen step with the status it got
// ("system 768", "popen -1", "threads 2 ..." for a thread that could not
// start), then "fault_error R MESSAGE".
// SHIM_PROBE_EVENTS=PATH: every event the observer got, one line each,
//   KIND  ID  THREAD  TEXT  MS  STATUS  FAULT  CALL
// tab-separated, KIND named as the trace file's records, TEXT escaped and
// MS printed as there, so the two compare field by field.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/record_escape.h"
#include "tools/shim/shim.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_events;

void observe(const mmi_shim_event* event, void*) {
  static const char* const kKinds[] = {"command", "end", "pthread_create", "thread-end"};
  std::string kind = kKinds[event->kind];
  if (event->kind == MMI_SHIM_COMMAND_START)
    kind = event->call == MMI_SHIM_SYSTEM ? "system" : "popen";
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "\t%.3f\t%d\t%d\t%s", event->ms, event->status,
                event->failed_on_purpose, event->call == MMI_SHIM_SYSTEM ? "system" : "popen");
  std::string line = kind + "\t" + std::to_string(event->id) + "\t" +
                     std::to_string(event->thread) + "\t" +
                     mmi::escape_field(event->text, std::strlen(event->text)) + numbers + "\n";
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(line);
}

int run_popen(const char* command) {
  FILE* stream = popen(command, "r");
  if (stream == nullptr) return -1;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, stream) != nullptr) {
  }
  return pclose(stream);
}

void* worker(void* command) {
  const char* text = static_cast<const char*>(command);
  system(text);
  run_popen(text);
  system(text);
  return nullptr;
}

// The thread of "pauses": its list, owned by it.
void* pauser(void* raw) {
  auto* list = static_cast<std::vector<int>*>(raw);
  for (int ms : *list) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    system("true");
  }
  delete list;
  return nullptr;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int main(int argc, char** argv) {
  {
    // A sanitizer runtime's own first thread stays out of the records.
    mmi::shim_host_scope ours;
    std::thread([] {}).join();
  }
  mmi_shim_set_observer(observe, nullptr);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string step = argv[i];
    const char* command = argv[i + 1];
    if (step == "system") {
      std::printf("system %d\n", system(command));
    } else if (step == "popen") {
      std::printf("popen %d\n", run_popen(command));
    } else if (step == "host") {
      mmi::shim_host_scope ours;
      std::printf("host %d\n", system(command));
    } else if (step == "clock") {
      std::printf("clock %d\n", mmi_shim_clock_start());
    } else if (step == "sleep") {
      usleep(static_cast<useconds_t>(static_cast<int>(std::strtol(command, nullptr, 10))) * 1000);
    } else if (step == "pauses") {
      auto* list = new std::vector<int>;
      for (const char* at = command; *at != '\0';) {
        list->push_back(static_cast<int>(std::strtol(at, nullptr, 10)));
        const char* comma = std::strchr(at, ',');
        at = comma != nullptr ? comma + 1 : at + std::strlen(at);
      }
      pthread_t thread;
      if (pthread_create(&thread, nullptr, pauser, list) == 0) pthread_detach(thread);
    } else if (step == "threads" && i + 2 < argc) {
      int count = static_cast<int>(std::strtol(command, nullptr, 10));
      char* text = argv[++i + 1];
      std::vector<pthread_t> threads(static_cast<std::size_t>(count));
      std::vector<bool> started(threads.size());
      for (std::size_t t = 0; t < threads.size(); ++t) {
        int error = pthread_create(&threads[t], nullptr, worker, text);
        started[t] = error == 0;
        if (error != 0) std::printf("threads %zu %s\n", t + 1, std::strerror(error));
      }
      for (std::size_t t = 0; t < threads.size(); ++t) {
        if (started[t]) pthread_join(threads[t], nullptr);
      }
    } else {
      std::fprintf(stderr, "shim_probe: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  const char* message = nullptr;
  int fault_error = mmi_shim_fault_error(&message);
  std::printf("fault_error %d %s\n", fault_error, message);
  mmi_shim_set_observer(nullptr, nullptr);

  if (const char* path = std::getenv("SHIM_PROBE_EVENTS")) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return 1;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const std::string& line : g_events) std::fputs(line.c_str(), file);
    std::fclose(file);
  }
  return 0;
}
