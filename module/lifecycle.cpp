// The frame every dispatcher runs around its verbs, and the request
// semaphore that the button callbacks post.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr int kRequestEndPauseMs = 500;  // the host expects a settle time before release

// The callbacks may post at any moment from any thread, also between
// requests, so opening, closing and posting are serialised and a post
// while the semaphore is closed is refused instead of touching it.
// Never destroyed: a callback may still post while exit() runs.
alignas(std::mutex) unsigned char sem_guard_storage[sizeof(std::mutex)];
std::mutex& sem_guard() {
  static auto* guard = new (sem_guard_storage) std::mutex;
  return *guard;
}
bool g_sem_open = false;

// A word the record does not carry is logged as an empty line.
void log_parameters(const request_params* request) {
  for (int i = 0; i < request->count; ++i) {
    const char* word = request_word(request, i);
    std::fprintf(stderr, "%s\n", word != nullptr ? word : "");
  }
}

}  // namespace

void request_semaphore_open() {
  std::lock_guard<std::mutex> lock(sem_guard());
  if (g_sem_open) return;  // requests never overlap; never initialise one in use
  sem_init(&g_sem, 0, 0);
  g_sem_open = true;
}

void request_semaphore_close() {
  std::lock_guard<std::mutex> lock(sem_guard());
  if (!g_sem_open) return;
  sem_destroy(&g_sem);
  g_sem_open = false;
}

int request_semaphore_post() {
  std::lock_guard<std::mutex> lock(sem_guard());
  if (!g_sem_open) {
    errno = EINVAL;
    return -1;
  }
  return sem_post(&g_sem);
}

const char* request_word(const request_params* request, int index) {
  if (request == nullptr || request->values == nullptr || index >= request->count) return nullptr;
  return request->values[index];
}

bool word_is(const request_params* request, int index, const char* keyword) {
  const char* word = request_word(request, index);
  return word != nullptr && std::strcmp(word, keyword) == 0;
}

void reply(const char* text) { g_module->send_reply("%s", text); }

void fail(const char* text) {
  reply(text);
  g_retval.store(-1);
}

int run_request(request_router route, int version) {
  request_semaphore_open();
  const request_params* request = g_module->get_params();
  if (request != nullptr) log_parameters(request);
  g_retval.store(0);
  if (request != nullptr && request->count > 0) route(request, version);
  request_semaphore_close();
  msleep(kRequestEndPauseMs);
  g_module->clean_source();
  return g_retval.load();
}
