#include "tools/report/timeline_view.h"

#include <algorithm>
#include <map>

namespace mmi {

namespace {

// clang-format off
// A worker named by a command line it runs: the first row that one of its
// lines contains. More specific rows come first (a test-mode load also
// contains the plain module name, an Atheros unload also unloads cfg80211).
struct role_row {
  const char* contains;
  const char* role;
};
const role_row kRoles[] = {
  {"prima_wlan.ko con_mode=5",     "prima test mode"},
  {"prima_wlan.ko",                "prima on"},
  {"wlan.ko  con_mode=5",          "pronto test mode"},
  {"modules/wlan.ko",              "pronto on"},
  {"fw_bcmdhd_mfgtest.bin",        "bcm test mode"},
  {"wl scan",                      "bcm scan"},
  {"ath6kl_sdio.ko testmode=1",    "ath test mode"},
  {"ath6kl_sdio.ko",               "ath on"},
  {"rmmod ath6kl_sdio",            "ath off"},
  {"rmmod cfg80211",               "prima off"},
  {"rmmod wlan",                   "pronto off"},
  {"ifconfig wlan0 down",          "bcm off"},
};
// clang-format on
constexpr char kWorkerRole[] = "worker";  // no row fits

std::string lane_title(int thread, const std::string& role) {
  return "thread " + std::to_string(thread) + ": " + role;
}

}  // namespace

double first_ms(const run& r) {
  double first = r.begun ? r.start_ms : 0;
  bool any = r.begun;
  auto take = [&](double ms) {
    if (!any || ms < first) first = ms;
    any = true;
  };
  for (const request& q : r.requests) {
    if (q.start_ms) take(*q.start_ms);
  }
  for (const command& c : r.commands) take(c.start_ms);
  return first;
}

double last_ms(const run& r) {
  double last = first_ms(r);
  auto take = [&](const std::optional<double>& ms) {
    if (ms && *ms > last) last = *ms;
  };
  for (const request& q : r.requests) {
    take(q.start_ms);
    take(q.end_ms);
    for (const reply& m : q.replies) take(m.ms);
  }
  for (const command& c : r.commands) {
    take(c.start_ms);
    take(c.end_ms);
  }
  for (const thread_span& t : r.threads) {
    take(t.start_ms);
    take(t.end_ms);
  }
  if (r.begun && r.end && r.end->total_ms) take(r.start_ms + *r.end->total_ms);
  return last;
}

double end_or_last(const run& r, const command& c) { return c.end_ms ? *c.end_ms : last_ms(r); }

std::vector<int> lane_threads(const run& r) {
  std::vector<int> ids{0};
  for (const command& c : r.commands) ids.push_back(c.thread);
  for (const thread_span& t : r.threads) ids.push_back(static_cast<int>(t.id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string thread_role(const run& r, int thread) {
  if (thread == 0) return "request thread";
  for (const role_row& row : kRoles) {
    for (const command& c : r.commands) {
      if (c.thread == thread && c.text.find(row.contains) != std::string::npos) return row.role;
    }
  }
  return kWorkerRole;
}

std::string lane_name(const run& r, int thread) {
  if (thread == 0) return thread_role(r, 0);
  return lane_title(thread, thread_role(r, thread));
}

std::vector<std::pair<int, std::string>> lane_names(const run& r) {
  constexpr std::size_t kNoRole = sizeof kRoles / sizeof kRoles[0];
  std::map<int, std::size_t> first_row;  // the earliest row of the table a lane's lines contain
  for (const command& c : r.commands) {
    std::size_t& best = first_row.try_emplace(c.thread, kNoRole).first->second;
    for (std::size_t row = 0; row < best; ++row) {
      if (c.text.find(kRoles[row].contains) != std::string::npos) {
        best = row;
        break;
      }
    }
  }
  std::vector<std::pair<int, std::string>> names;
  for (int thread : lane_threads(r)) {
    if (thread == 0) {
      names.emplace_back(thread, thread_role(r, 0));
      continue;
    }
    auto found = first_row.find(thread);
    std::size_t row = found == first_row.end() ? kNoRole : found->second;
    names.emplace_back(thread, lane_title(thread, row < kNoRole ? kRoles[row].role : kWorkerRole));
  }
  return names;
}

}  // namespace mmi
