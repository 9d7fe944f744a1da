#include "bench/bench_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "host/mmi.h"

namespace {

mmi_module g_module_object;  // the module only holds a pointer to it
request_params g_request{0, nullptr};
// Constant-initialized, so a registration made from another file's static constructor is not
// overwritten later.
std::atomic<bool> g_registered{false};
std::atomic<std::size_t> g_replies{0};
std::atomic<std::size_t> g_bytes{0};

}  // namespace

mmi_module* mmi_module::register_module(const char*, int (*)(mmi_module*)) {
  g_registered.store(true);
  return &g_module_object;
}

// NOLINTBEGIN(readability-convert-member-functions-to-static,cert-dcl50-cpp): the
// host's operations as the phone's host library declares them, member
// functions and a printf-like send_reply, whatever this stand-in needs.
int mmi_module::get_run_mode() { return 0; }
request_params* mmi_module::get_params() { return &g_request; }
int mmi_module::clean_source() { return 0; }

int mmi_module::send_reply(const char* format, ...) {
  // A relayed line is at most 1023 characters; the buffer holds it whole.
  char text[2048];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_replies.fetch_add(1, std::memory_order_relaxed);
  // vsnprintf returns the untruncated length: 3000 characters would add 3000, though text keeps
  // 2047. A negative result still counts as a reply, without bytes.
  if (length > 0) g_bytes.fetch_add(static_cast<std::size_t>(length), std::memory_order_relaxed);
  return length;
}
// NOLINTEND(readability-convert-member-functions-to-static,cert-dcl50-cpp)

const char* mmi_config::get_config_domain_name(mmi_module*) { return "WIFI"; }
const char* mmi_config::query_config_value(const char*, const char*) { return nullptr; }

namespace bench_host {

// Two separate stores: call it while no reply is being sent, or the counts may disagree.
void reset_replies() {
  g_replies.store(0);
  g_bytes.store(0);
}
std::size_t reply_count() { return g_replies.load(); }
std::size_t reply_bytes() { return g_bytes.load(); }
bool module_registered() { return g_registered.load(); }

}  // namespace bench_host
