/*
 * Reduces a recorded run to what its drawings need: a time span, named lanes and, for a long run,
 * the stretches worth showing. The functions read the run and keep nothing between calls, so they
 * can be called in any order. last_ms() is the shared fallback for whatever has no end, and
 * lane_threads() fixes which lanes exist and their order for the naming and grouping functions.
 * detail_windows() picks positions that part_of_run() cuts out as a smaller run. Roles come from
 * matching command text against one table, whose row order decides between several matches.
 */
#include "tools/report/timeline_view.h"

#include <algorithm>
#include <map>
#include <utility>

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
// Matching is by plain substring, blanks included: the pronto test row wants two blanks before
// con_mode, the prima one a single blank. A row's index is also its rank in lane_names().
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

// The any flag tells a time already taken from the initial 0, so a run that has not begun starts
// at its earliest request or command, and 0 is the answer when there is neither.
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
  // Starting from first_ms() keeps the result from falling before the run's first moment.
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
  // total_ms counts from the run's start: a start of 100 and a total of 250 give 350.
  if (r.begun && r.end && r.end->total_ms) take(r.start_ms + *r.end->total_ms);
  return last;
}

// Scans the whole run when the command has no end; in a loop, take last_ms() once beforehand, as
// lane_groups() does.
double end_or_last(const run& r, const command& c) { return c.end_ms ? *c.end_ms : last_ms(r); }

std::vector<int> lane_threads(const run& r) {
  // The 0 gives the request thread a lane even if it ran no command. Sorting has to come before
  // unique, which drops only adjacent duplicates.
  std::vector<int> ids{0};
  for (const command& c : r.commands) ids.push_back(c.thread);
  for (const thread_span& t : r.threads) ids.push_back(static_cast<int>(t.id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string thread_role(const run& r, int thread) {
  if (thread == 0) return "request thread";
  // Rows are the outer loop, so the table's order wins over the order of the commands: a thread
  // that runs "rmmod wlan" and later loads modules/wlan.ko is "pronto on".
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
    // Only rows ahead of the best so far are tried, so a later command can improve the rank but
    // not lower it. This gives the same role as thread_role(), whose loops are nested the other
    // way round.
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

namespace {

// Takes the failure at k, with its neighbours from..to, into the last window
// when they meet and it has room for the failure (and as many neighbours as
// fit); else a new window begins past the last one, from *from.
bool merged(std::vector<detail_window>* spans, std::size_t k, std::size_t* from, std::size_t to) {
  // Only the last window is compared, so the caller must bring failures in ascending order.
  // Windows that merely touch also merge: after 0..4, a failure at 7 has from 5 and extends the
  // window to 9.
  if (spans->empty() || *from > spans->back().last + 1) return false;
  detail_window& before = spans->back();
  std::size_t room_to = before.first + kMostRequestsInWindow - 1;
  if (k <= room_to) {
    before.last = std::max(before.last, std::min(to, room_to));
    return true;
  }
  *from = before.last + 1;
  return false;
}

}  // namespace

bool ended_in_error(const request& q) {
  return q.start_ms && q.result != outcome::pass && q.result != outcome::fail;
}

detail_choice detail_windows(const run& r) {
  detail_choice choice;
  // Neighbours are counted among requests that ran, so skipped ones do not use up a window's
  // places.
  std::vector<std::size_t> ran;  // positions of the requests that ran
  std::size_t errors_ahead = 0;
  for (std::size_t i = 0; i < r.requests.size(); ++i) {
    if (r.requests[i].start_ms) ran.push_back(i);
    errors_ahead += ended_in_error(r.requests[i]) ? 1 : 0;
  }
  if (ran.empty()) return choice;
  std::size_t most = ran.size() - 1;
  std::vector<detail_window> spans;  // positions in ran
  for (std::size_t k = 0; k < ran.size(); ++k) {
    const request& q = r.requests[ran[k]];
    if (q.result == outcome::pass) continue;
    bool error = ended_in_error(q);
    // Counted down before the merge below, so an error that joins an existing window no longer
    // reserves one. The count cannot drop below zero, as the same test filled it and each error is
    // in ran and is not a pass.
    errors_ahead -= error ? 1 : 0;
    // The positions are unsigned: subtracting near the start would wrap round.
    std::size_t from = k >= kDetailNeighbours ? k - kDetailNeighbours : 0;
    std::size_t to = std::min(k + kDetailNeighbours, most);
    if (merged(&spans, k, &from, to)) continue;
    // A request that ended in an error (timed out, interrupted, the module
    // gone) ends the run, mostly: a window is kept for each one still ahead.
    if (spans.size() + (error ? 0 : errors_ahead) >= kMostDetailWindows) {
      // With 10 windows and 2 errors ahead, a plain failure lands here and the errors get the last
      // two places; with 9 windows it would still have got its own.
      ++choice.not_shown;
      continue;
    }
    spans.push_back({from, to});
  }
  if (spans.empty()) {  // nothing failed: how the run began and how it ended
    // Of 12 passed requests this shows 0..4 and 7..11; of 7, it shows 0..4 and 5..6, as the second
    // window must not overlap the first. The subtraction cannot wrap, since it is reached only
    // when more than size requests ran.
    std::size_t size = 2 * kDetailNeighbours + 1;
    spans.push_back({0, std::min(size - 1, most)});
    if (most > spans.back().last)
      spans.push_back({std::max(most + 1 - size, spans.back().last + 1), most});
  }
  // Back to positions in run::requests. Requests that never ran but lie between two that did fall
  // inside the window, which is why part_of_run() checks start_ms again.
  for (const detail_window& w : spans) choice.windows.push_back({ran[w.first], ran[w.last]});
  return choice;
}

run part_of_run(const run& r, const detail_window& window) {
  run part;
  part.requests.assign(r.requests.begin() + static_cast<std::ptrdiff_t>(window.first),
                       r.requests.begin() + static_cast<std::ptrdiff_t>(window.last) + 1);
  double from = 0;
  double to = 0;
  bool any = false;
  double last = last_ms(r);
  for (const request& q : part.requests) {
    if (!q.start_ms) continue;
    from = any ? std::min(from, *q.start_ms) : *q.start_ms;
    // An unfinished request stretches the window to the end of the whole run, not of the part.
    to = std::max(any ? to : *q.start_ms, q.end_ms.value_or(last));
    any = true;
  }
  std::vector<long> threads;
  for (const command& c : r.commands) {
    // The start alone decides, both limits included: for 100 to 200, a command from 90 to 150 is
    // left out and one from 200 to 260 is kept at full length. If no request of the window
    // started, no command is taken.
    if (!any || c.start_ms < from || c.start_ms > to) continue;
    part.commands.push_back(c);
    threads.push_back(c.thread);
  }
  // binary_search below needs the ids sorted; duplicates do no harm.
  std::sort(threads.begin(), threads.end());
  for (const thread_span& t : r.threads) {
    bool starts_within = any && t.start_ms && *t.start_ms >= from && *t.start_ms <= to;
    if (starts_within || std::binary_search(threads.begin(), threads.end(), t.id))
      part.threads.push_back(t);
  }
  return part;
}

std::vector<std::vector<int>> lane_groups(const run& r, bool reuse) {
  std::vector<std::vector<int>> groups;
  std::vector<int> threads = lane_threads(r);
  if (!reuse) {
    for (int thread : threads) groups.push_back({thread});
    return groups;
  }
  // When each thread is first and last seen: its own record, else its commands.
  double last = last_ms(r);
  std::map<int, std::pair<double, double>> span;
  // Joins spans and never narrows one: commands from 120 to 180 and a record from 100 to 150 give
  // 100 to 180.
  auto widen = [&span](int thread, double from, double to) {
    auto [at, added] = span.emplace(thread, std::make_pair(from, to));
    if (!added) at->second = {std::min(at->second.first, from), std::max(at->second.second, to)};
  };
  // Commands go first, because a thread record without a start borrows the earliest command start
  // found here.
  for (const command& c : r.commands) widen(c.thread, c.start_ms, c.end_ms.value_or(last));
  for (const thread_span& t : r.threads) {
    int id = static_cast<int>(t.id);
    double from = t.start_ms.value_or(span.count(id) ? span[id].first : last);
    widen(id, from, t.end_ms.value_or(last));
  }
  std::vector<double> free_from;  // per group: when its last thread ended
  for (int thread : threads) {
    if (thread == 0) {
      // The request thread keeps lane 0 to itself: the search for a free lane begins at 1.
      groups.insert(groups.begin(), {0});
      free_from.insert(free_from.begin(), last);
      continue;
    }
    std::pair<double, double> seen = span.count(thread) ? span[thread] : std::make_pair(last, last);
    // A lane is free only if its last thread ended strictly before this one starts. Threads at
    // 10-50, 30-70 and 60-90 take lanes 1, 2 and 1; had the third started at 50, it would have
    // needed another lane.
    std::size_t g = 1;
    while (g < groups.size() && free_from[g] >= seen.first) ++g;
    if (g == groups.size()) {
      groups.emplace_back();
      free_from.push_back(0);
    }
    groups[g].push_back(thread);
    free_from[g] = seen.second;
  }
  return groups;
}

std::string lane_name(const run& r, const std::vector<int>& threads) {
  if (threads.size() == 1) return lane_name(r, threads[0]);
  std::string ids;
  std::vector<std::string> roles;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    std::string role = thread_role(r, threads[i]);
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
    bool run_goes_on = i + 1 < threads.size() && threads[i + 1] == threads[i] + 1;
    bool run_began = i > 0 && threads[i - 1] == threads[i] - 1;
    // Inner ids of a consecutive run are left out, but after their role has been noted above. For
    // 2, 3, 4, 7 the text grows as "2", "2-4", "2-4, 7"; this relies on ascending ids.
    if (run_began && run_goes_on) continue;
    if (!ids.empty()) ids += run_began ? "-" : ", ";
    ids += std::to_string(threads[i]);
  }
  std::string name = "threads " + ids + ":";
  for (std::size_t i = 0; i < roles.size(); ++i) name += (i == 0 ? " " : ", ") + roles[i];
  return name;
}

}  // namespace mmi
