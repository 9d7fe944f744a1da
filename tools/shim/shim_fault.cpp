#include "tools/shim/shim_fault.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>

#include "common/write_all.h"

namespace shim {
namespace {

constexpr long kMaxFaultCount = INT_MAX;

// Set while the shim loads, before any thread of the host exists.
long g_fault_at[kCallKinds] = {0, 0, 0};  // 0: never
char g_fault_error[512] = "";             // the first refused MMI_FAULT entry

std::atomic<long> g_calls[kCallKinds];

using mmi::write_all;

// A count of calls: digits only, 1 to kMaxFaultCount; 0 when it is not.
long parse_count(const std::string& digits) {
  if (digits.empty()) return 0;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > kMaxFaultCount) return 0;
  }
  return static_cast<long>(value);
}

// Named on standard error at once; the first one is kept for the host.
void refuse_fault(const std::string& entry, const char* why) {
  write_all(2, "mmi shim: MMI_FAULT entry \"" + entry + "\" ignored: " + why + "\n");
  if (g_fault_error[0] == '\0')
    std::snprintf(g_fault_error, sizeof g_fault_error, "MMI_FAULT entry \"%s\": %s", entry.c_str(),
                  why);
}

}  // namespace

void read_faults(const char* list) {
  std::string all(list);
  if (all.empty()) return;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = all.find(',', start);
    std::string entry =
        all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    int kind = 0;
    while (kind < kCallKinds && name != kCallNames[kind]) ++kind;
    long nth = equals == std::string::npos ? 0 : parse_count(entry.substr(equals + 1));
    if (kind == kCallKinds) {
      refuse_fault(entry, "NAME must be system, popen or pthread_create");
    } else if (nth == 0) {
      refuse_fault(entry, "the count must be a whole number from 1 to 2147483647");
    } else if (g_fault_at[kind] != 0) {
      refuse_fault(entry, "the name was given before");
    } else {
      g_fault_at[kind] = nth;
    }
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

long count_call(call_kind kind) { return g_calls[kind].fetch_add(1) + 1; }

bool fails(call_kind kind, long nth) { return g_fault_at[kind] == nth; }

const char* fault_error() { return g_fault_error; }

}  // namespace shim
