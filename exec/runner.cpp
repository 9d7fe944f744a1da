// The one place where command lines leave the module: fire-and-forget
// lines through system(), captured output through popen().
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr int kCommandBufferSize = 1024;  // a command is at most 1023 characters
constexpr int kLineBufferSize = 1024;     // a longer output line arrives in pieces
constexpr char kPopenError[] = "popen %s error\n";

// Guards g_result: scan workers append to it on their threads while the
// request thread reads or another worker empties it. Held per append,
// never while reading the pipe, so a hanging scan cannot block a reader.
// Never destroyed: a scan worker may still lock it while exit() runs.
alignas(std::mutex) unsigned char result_guard_storage[sizeof(std::mutex)];
std::mutex& result_guard() {
  static auto* guard = new (result_guard_storage) std::mutex;
  return *guard;
}

// Copies the command and starts it; null when it cannot be started. A
// command too long for the copy is refused rather than run cut short.
FILE* open_command(const char* command, char (&copy)[kCommandBufferSize]) {
  std::memset(copy, 0, sizeof copy);
  FILE* pipe = nullptr;
  if (std::strlen(command) < sizeof copy) {
    std::strcpy(copy, command);
    pipe = popen(copy, "r");
  }
  if (pipe == nullptr) std::printf(kPopenError, command);
  return pipe;
}

// Appends one line, as much of it as fits. Returns true when reading
// should stop: the buffer is full or its text is longer than the limit.
bool append_line(char* destination, int capacity, int limit, const char* line) {
  std::size_t used = strnlen(destination, capacity);
  std::size_t room = used + 1 < static_cast<std::size_t>(capacity) ? capacity - 1 - used : 0;
  std::size_t length = std::strlen(line);
  bool full = length > room;
  if (full) length = room;
  std::memcpy(destination + used, line, length);
  if (used + length < static_cast<std::size_t>(capacity)) destination[used + length] = '\0';
  return full || used + length > static_cast<std::size_t>(limit);
}

}  // namespace

void run_command(const char* command) {
  if (command != nullptr) std::system(command);
}

void capture(const char* command, char* destination, int capacity, int limit) {
  char copy[kCommandBufferSize];
  FILE* pipe = open_command(command, copy);
  if (pipe == nullptr) return;
  bool guarded = destination == g_result;
  char line[kLineBufferSize];
  bool stop = capacity < 1;
  while (!stop && std::fgets(line, sizeof line, pipe) != nullptr) {
    if (guarded) {
      std::lock_guard<std::mutex> lock(result_guard());
      stop = append_line(destination, capacity, limit, line);
    } else {
      stop = append_line(destination, capacity, limit, line);
    }
  }
  pclose(pipe);
}

void exe_cmd(const char* command, char* destination, int limit) {
  // Callers' buffers are g_result or exactly one byte larger than the limit;
  // INT_MAX, an outside caller's "no limit", saturates instead of wrapping.
  int capacity = kResultSize;
  if (destination != g_result) capacity = limit < INT_MAX ? limit + 1 : INT_MAX;
  capture(command, destination, capacity, limit);
}

void exe_rxcmd(const char* command, char*, int) {
  char copy[kCommandBufferSize];
  FILE* pipe = open_command(command, copy);
  if (pipe == nullptr) return;
  char line[kLineBufferSize];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    g_module->send_reply("%s", line);  // output text is never read as a format
    g_module->send_reply("%s", "\n");
  }
  pclose(pipe);
}

int msleep(int ms) { return usleep(static_cast<useconds_t>(ms) * 1000); }

void clear_result() {
  std::lock_guard<std::mutex> lock(result_guard());
  g_result[0] = '\0';
}

bool result_has_text() {
  std::lock_guard<std::mutex> lock(result_guard());
  return g_result[0] != '\0';
}
