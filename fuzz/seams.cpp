// Fuzz-build stand-ins: the host library and the wrapped C library calls.
#include "fuzz/seams.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

// The module logs every request word to standard error, which is
// unbuffered: a write(2) per word was a third of an execution of
// fuzz_requests. A buffer of its own (set before any output, as setvbuf
// requires) makes that a write per 64 KiB; the log's last lines before a
// sanitizer's report may be lost. libFuzzer flushes after each of its lines.
char g_stderr_buffer[1 << 16];
[[maybe_unused]] const bool g_stderr_buffered =
    std::setvbuf(stderr, g_stderr_buffer, _IOFBF, sizeof g_stderr_buffer) == 0;

thread_local bool t_faking = false;
bool g_popen_fails = false;
std::string g_output;
std::size_t g_read_at = 0;
calls g_calls;
// popen hands out this address; only fgets and pclose below ever see it.
char g_pipe_token;
FILE* pipe_token() { return reinterpret_cast<FILE*>(&g_pipe_token); }

const char* const kConfigKeys[3] = {"wifi_power_type", "wifi_power_type_5G", "wifi_11g_power"};

}  // namespace

void set_faking(bool on) { t_faking = on; }
void set_popen_fails(bool fails) { g_popen_fails = fails; }
std::string& output() { return g_output; }
calls& recorded() { return g_calls; }
void reset_recorded() {
  g_calls.commands.clear();
  g_calls.fgets_calls = 0;
  g_calls.pcloses = 0;
  g_calls.popens_opened = 0;
}

void fault(const char* target, std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", target, static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

host& the_host() {
  static host* instance = new host;
  return *instance;
}

mmi_module* registered = nullptr;
mmi_module* module_handle() { return registered; }

}  // namespace fuzz

// ---------------------------------------------------------------------------
// The host library, as the module sees it (host/mmi.h).

mmi_module* mmi_module::register_module(const char*, int (*)(mmi_module*)) {
  // Any non-null handle will do: the module only passes it back to us.
  static char handle;
  fuzz::registered = reinterpret_cast<mmi_module*>(&handle);
  return fuzz::registered;
}

// NOLINTBEGIN(readability-convert-member-functions-to-static,cert-dcl50-cpp): the
// host's operations as the phone's host library declares them, member
// functions and a printf-like send_reply, whatever this stand-in needs.
int mmi_module::get_run_mode() { return fuzz::the_host().run_mode; }

request_params* mmi_module::get_params() {
  ++fuzz::the_host().get_params_calls;
  return &fuzz::the_host().params;
}

int mmi_module::send_reply(const char* format, ...) {
  constexpr std::size_t kReplyMost = 4095;  // what a reply buffer of 4096 bytes holds
  va_list arguments;
  va_start(arguments, format);
  int length;
  if (std::strcmp(format, "%s") == 0) {
    // How the module sends every reply, and a relay sends thousands per
    // execution: the text as it is, without formatting it again.
    const char* text = va_arg(arguments, const char*);
    std::size_t text_length = std::strlen(text);
    fuzz::the_host().replies.add(std::string_view(text, std::min(text_length, kReplyMost)));
    length = static_cast<int>(text_length);
  } else {
    char text[kReplyMost + 1];
    length = std::vsnprintf(text, sizeof text, format, arguments);
    fuzz::the_host().replies.add(
        std::string_view(text, length < 0 ? 0 : std::min<std::size_t>(length, kReplyMost)));
  }
  va_end(arguments);
  return length;
}

int mmi_module::clean_source() {
  ++fuzz::the_host().clean_source_calls;
  return 0;
}
// NOLINTEND(readability-convert-member-functions-to-static,cert-dcl50-cpp)

const char* mmi_config::get_config_domain_name(mmi_module*) { return "WIFI"; }

const char* mmi_config::query_config_value(const char* domain, const char* key) {
  if (domain == nullptr || std::strcmp(domain, "WIFI") != 0) return nullptr;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(key, fuzz::kConfigKeys[i]) == 0) return fuzz::the_host().config[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// The wrapped calls: __real_NAME is the C library's (or a sanitizer's
// interceptor in front of it).

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap gives.
int __real_system(const char* command);
FILE* __real_popen(const char* command, const char* mode);
int __real_pclose(FILE* pipe);
char* __real_fgets(char* buffer, int size, FILE* stream);
unsigned __real_sleep(unsigned seconds);
int __real_usleep(useconds_t microseconds);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
int __real_pthread_detach(pthread_t thread);

int __wrap_system(const char* command) {
  if (!fuzz::t_faking) return __real_system(command);
  fuzz::g_calls.commands.add(command != nullptr ? command : "(null)");
  return 0;
}

FILE* __wrap_popen(const char* command, const char* mode) {
  if (!fuzz::t_faking) return __real_popen(command, mode);
  fuzz::g_calls.commands.add(command != nullptr ? command : "(null)");
  if (fuzz::g_popen_fails) return nullptr;
  ++fuzz::g_calls.popens_opened;
  fuzz::g_read_at = 0;
  return fuzz::pipe_token();
}

int __wrap_pclose(FILE* pipe) {
  if (pipe != fuzz::pipe_token()) return __real_pclose(pipe);
  ++fuzz::g_calls.pcloses;
  return 0;
}

// As the C library's: up to size - 1 bytes, through the first line feed,
// then a NUL; null at the end of the output. NUL bytes are copied as they are.
char* __wrap_fgets(char* buffer, int size, FILE* stream) {
  if (stream != fuzz::pipe_token()) return __real_fgets(buffer, size, stream);
  const std::string& out = fuzz::g_output;
  if (size < 1 || fuzz::g_read_at >= out.size()) return nullptr;
  const char* from = out.data() + fuzz::g_read_at;
  std::size_t n = std::min(out.size() - fuzz::g_read_at, static_cast<std::size_t>(size - 1));
  if (const void* line_feed = std::memchr(from, '\n', n))
    n = static_cast<std::size_t>(static_cast<const char*>(line_feed) - from) + 1;
  std::memcpy(buffer, from, n);
  buffer[n] = '\0';
  fuzz::g_read_at += n;
  ++fuzz::g_calls.fgets_calls;
  return buffer;
}

unsigned __wrap_sleep(unsigned seconds) { return fuzz::t_faking ? 0 : __real_sleep(seconds); }

int __wrap_usleep(useconds_t microseconds) {
  return fuzz::t_faking ? 0 : __real_usleep(microseconds);
}

// A worker runs to its end before the start returns: the flags and g_result
// then hold what the worker leaves, with no second thread to wait for.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument) {
  if (!fuzz::t_faking) return __real_pthread_create(thread, attributes, start, argument);
  *thread = pthread_self();
  start(argument);
  return 0;
}

int __wrap_pthread_detach(pthread_t thread) {
  return fuzz::t_faking ? 0 : __real_pthread_detach(thread);
}

// NOLINTEND(bugprone-reserved-identifier)
}  // extern "C"
