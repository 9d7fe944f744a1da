#include "tools/shim/sim_clock.h"

#if defined(__SANITIZE_THREAD__)
#define MMI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MMI_TSAN 1
#endif
#endif
#ifdef MMI_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include <linux/futex.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

namespace shim_clock {

struct participant {
  explicit participant(int number_) : number(number_) {}
  int number;              // 0 the request thread, N the Nth module thread, kAlarm
  std::atomic<int> go{0};  // 1 while it holds the turn; a futex word
  int pending = 0;         // its sleepers and queued turns
};

}  // namespace shim_clock

namespace {

using shim_clock::participant;

constexpr int kAlarm = -2;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr int kListenBacklog = 64;
constexpr char kSocketVariable[] = "MMI_CLOCK_SOCKET";
constexpr char kCommandVariable[] = "MMI_CLOCK_COMMAND";

std::int64_t real_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Someone asleep on the clock: a thread, or a tool of a thread's command
// (tool_fd, its socket, is answered when its turn comes).
struct sleeper {
  std::int64_t wake_ns;
  std::uint64_t order;  // ties at one time go in the order they fell asleep
  participant* who;
  int tool_fd;
  long command;
  bool operator<(const sleeper& other) const {
    return wake_ns != other.wake_ns ? wake_ns < other.wake_ns : order < other.order;
  }
};

struct turn {
  participant* who;
  int tool_fd;  // -1: nothing to answer
  // Read by release_tools_of through drop_entries' generic predicate.
  // cppcheck-suppress unusedStructMember
  long command;
};

// A tool's connection; closed only under the lock, by the server, or by
// the clock once the server saw it end while a sleeper still named it.
struct connection {
  std::string input;
  bool gone = false;
};

// ThreadSanitizer ignores every interceptor, mutexes included, inside its
// own sleep interceptors, and the module's pauses reach the clock from
// there. The clock's lock tells it of each hand-over itself, so that what one
// thread did under it happens before what the next does.
class clock_lock {
 public:
  void lock() {
    guard_.lock();
#ifdef MMI_TSAN
    __tsan_acquire(this);
#endif
  }
  void unlock() {
#ifdef MMI_TSAN
    __tsan_release(this);
#endif
    guard_.unlock();
  }

 private:
  std::mutex guard_;
};

struct clock_state {
  clock_lock lock;
  std::atomic<std::int64_t> now{0};  // written under the lock, read anywhere
  std::int64_t epoch = 0;
  std::uint64_t next_order = 0;
  participant* holder = nullptr;
  std::set<sleeper> sleepers;
  std::deque<turn> queue;
  std::unordered_map<long, participant*> commands;  // running commands by id
  std::unordered_map<int, connection> connections;
  participant alarm{kAlarm};
  std::int64_t alarm_at = -1;  // -1: none
  int alarm_fd = -1;
  char alarm_byte = 0;
  std::string socket_name;
  int listener = -1;
};

// Never destroyed: module threads may still sleep while the process exits.
clock_state& state() {
  static auto* kept = new clock_state;
  return *kept;
}

std::atomic<bool> g_simulated{false};

// Set before the thread's first instrumented code (initial-exec, as the
// shim's other thread-local of that kind).
__attribute__((tls_model("initial-exec"))) thread_local participant* t_self = nullptr;

#if defined(__clang__)
#define MMI_UNINSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#else
#define MMI_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

MMI_UNINSTRUMENTED void wait_for_go(std::atomic<int>* go) {
  while (go->load(std::memory_order_acquire) == 0)
    syscall(SYS_futex, reinterpret_cast<int*>(go), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void wake(participant* who) {
  who->go.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<int*>(&who->go), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

void send_line(int fd, const std::string& line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t put = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the tool is gone, or not reading: nothing to keep
    sent += static_cast<std::size_t>(put);
  }
}

// Under the lock from here on.

void answer(clock_state& s, int fd) {
  auto found = s.connections.find(fd);
  if (found == s.connections.end()) return;
  if (found->second.gone) {
    close(fd);
    s.connections.erase(found);
    return;
  }
  send_line(fd, std::to_string(s.now.load()) + "\n");
}

// A tool that sleeps sends nothing until it is answered: its socket is
// readable (at end of file) or hung up only once the tool is gone.
bool tool_gone(clock_state& s, int fd) {
  auto found = s.connections.find(fd);
  if (found == s.connections.end() || found->second.gone) return true;
  pollfd probe{fd, POLLIN, 0};
  return poll(&probe, 1, 0) > 0;
}

// Drops a dead tool's socket once nothing names it; the server closes it
// itself when it sees the end first.
void forget_tool(clock_state& s, int fd) {
  auto found = s.connections.find(fd);
  if (found != s.connections.end() && found->second.gone) {
    close(fd);
    s.connections.erase(found);
  }
}

void give(clock_state& s, const turn& next) {
  s.holder = next.who;
  if (next.who == &s.alarm) {  // the watcher holds the turn until it sets the alarm again
    ssize_t ignored = write(s.alarm_fd, &s.alarm_byte, 1);
    (void)ignored;
    return;
  }
  --next.who->pending;
  if (next.tool_fd >= 0) answer(s, next.tool_fd);
  wake(next.who);
}

// The turn is free: the next one in the queue takes it; with none queued,
// tools that died asleep hand their thread's turn back, and failing that
// time jumps to the earliest wake-up.
void pass_turn(clock_state& s) {
  s.holder = nullptr;
  for (;;) {
    if (!s.queue.empty()) {
      turn next = s.queue.front();
      s.queue.pop_front();
      give(s, next);
      return;
    }
    bool freed = false;
    for (auto it = s.sleepers.begin(); it != s.sleepers.end();) {
      if (it->tool_fd >= 0 && tool_gone(s, it->tool_fd)) {
        s.queue.push_back({it->who, -1, it->command});
        forget_tool(s, it->tool_fd);
        it = s.sleepers.erase(it);
        freed = true;
      } else {
        ++it;
      }
    }
    if (freed) continue;
    if (s.sleepers.empty()) return;  // nothing to run until something starts
    std::int64_t wake_ns = s.sleepers.begin()->wake_ns;
    if (wake_ns > s.now.load()) s.now.store(wake_ns);
    while (!s.sleepers.empty() && s.sleepers.begin()->wake_ns <= s.now.load()) {
      const sleeper& due = *s.sleepers.begin();
      s.queue.push_back({due.who, due.tool_fd, due.command});
      s.sleepers.erase(s.sleepers.begin());
    }
  }
}

// The caller waits for its turn, when it lost it (to a tool of its command
// that sleeps) or never had it. Returns with the lock held again.
void take_turn(clock_state& s, std::unique_lock<clock_lock>* held, participant* self) {
  if (s.holder == self) return;
  if (self->pending == 0) {
    s.queue.push_back({self, -1, 0});
    ++self->pending;
  }
  if (s.holder == nullptr) pass_turn(s);
  held->unlock();
  wait_for_go(&self->go);
  held->lock();
}

// Drops the entries of the clock's sleepers or queue that `picked` names. A
// tool one stood for is answered, so that none hangs on a clock that no
// longer counts it.
template <class List, class Picked>
void drop_entries(clock_state& s, List* list, Picked picked) {
  for (auto it = list->begin(); it != list->end();) {
    if (!picked(*it)) {
      ++it;
      continue;
    }
    if (it->tool_fd >= 0) answer(s, it->tool_fd);
    --it->who->pending;
    it = list->erase(it);
  }
}

// Tools of a command that ended are no longer its.
void release_tools_of(clock_state& s, long command) {
  auto of_command = [command](const auto& entry) {
    return entry.tool_fd >= 0 && entry.command == command;
  };
  drop_entries(s, &s.sleepers, of_command);
  drop_entries(s, &s.queue, of_command);
}

void drop_alarm(clock_state& s) {
  for (auto it = s.sleepers.begin(); it != s.sleepers.end();)
    it = it->who == &s.alarm ? s.sleepers.erase(it) : std::next(it);
  for (auto it = s.queue.begin(); it != s.queue.end();)
    it = it->who == &s.alarm ? s.queue.erase(it) : std::next(it);
}

// --- The tools' socket ---------------------------------------------------------

// "now" or "sleep COMMAND NS", one line each; the answer is the clock's
// time in nanoseconds, for a sleep once its turn comes.
void take_line(clock_state& s, int fd, const std::string& line) {
  long command = 0;
  long long ns = 0;
  if (std::sscanf(line.c_str(), "sleep %ld %lld", &command, &ns) == 2) {  // NOLINT(cert-err34-c)
    auto found = s.commands.find(command);
    if (found == s.commands.end() || ns < 0) {
      answer(s, fd);  // a tool whose command is over sleeps on nobody's time
      return;
    }
    participant* who = found->second;
    s.sleepers.insert({s.now.load() + ns, s.next_order++, who, fd, command});
    ++who->pending;
    if (s.holder == who) {
      who->go.store(0, std::memory_order_relaxed);
      pass_turn(s);
    }
    return;
  }
  answer(s, fd);  // "now", and anything else
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

void accept_tool(clock_state* s) {
  int fd = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!same_user(fd)) {
    close(fd);
    return;
  }
  std::lock_guard<clock_lock> hold(s->lock);
  s->connections[fd];
}

bool named_by_a_sleeper(const clock_state& s, int fd) {
  return std::any_of(s.sleepers.begin(), s.sleepers.end(),
                     [fd](const sleeper& asleep) { return asleep.tool_fd == fd; }) ||
         std::any_of(s.queue.begin(), s.queue.end(),
                     [fd](const turn& queued) { return queued.tool_fd == fd; });
}

// What a tool sent, or its end.
void read_tool(clock_state* s, int fd) {
  char bytes[256];
  ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  std::lock_guard<clock_lock> hold(s->lock);
  auto found = s->connections.find(fd);
  if (found == s->connections.end()) return;
  connection& open = found->second;
  if (got <= 0) {
    if (named_by_a_sleeper(*s, fd)) {
      open.gone = true;  // the clock closes it when it lets the sleeper go
    } else {
      close(fd);
      s->connections.erase(found);
    }
    return;
  }
  open.input.append(bytes, static_cast<std::size_t>(got));
  for (std::size_t end; (end = open.input.find('\n')) != std::string::npos;) {
    std::string line = open.input.substr(0, end);
    open.input.erase(0, end + 1);
    take_line(*s, fd, line);
  }
}

void serve(clock_state* s) {
  pthread_setname_np(pthread_self(), "mmi-clock");
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back({s->listener, POLLIN, 0});
    {
      std::lock_guard<clock_lock> hold(s->lock);
      for (const auto& [fd, open] : s->connections)
        if (!open.gone) watched.push_back({fd, POLLIN, 0});
    }
    if (poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents & POLLIN) accept_tool(s);
    for (std::size_t i = 1; i < watched.size(); ++i)
      if (watched[i].revents != 0) read_tool(s, watched[i].fd);
  }
}

std::string random_hex() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::int64_t mixed = real_ns() ^ (static_cast<std::int64_t>(getpid()) << 32);
    std::memcpy(bytes, &mixed, sizeof bytes);
  }
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// An abstract socket: nothing on disk to leave behind; only the same user
// may talk to it (same_user).
int listen_on(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace shim_clock {

bool simulated() { return g_simulated.load(std::memory_order_acquire); }

std::int64_t now_ns() { return simulated() ? state().now.load() : real_ns(); }

std::int64_t epoch_ns() { return state().epoch; }

bool takes_part() { return simulated() && t_self != nullptr; }

void sleep_for(std::int64_t ns) {
  clock_state& s = state();
  participant* self = t_self;
  std::unique_lock<clock_lock> held(s.lock);
  take_turn(s, &held, self);
  s.sleepers.insert({s.now.load() + (ns > 0 ? ns : 0), s.next_order++, self, -1, 0});
  ++self->pending;
  self->go.store(0, std::memory_order_relaxed);
  pass_turn(s);
  held.unlock();
  wait_for_go(&self->go);
  held.lock();  // what the turn's last holder did happens before what we do next
}

participant* thread_coming(int number) {
  if (!simulated()) return nullptr;
  auto* coming = new (std::nothrow) participant(number);
  if (coming == nullptr) return nullptr;
  clock_state& s = state();
  std::lock_guard<clock_lock> hold(s.lock);
  s.queue.push_back({coming, -1, 0});
  coming->pending = 1;
  if (s.holder == nullptr) pass_turn(s);  // a creator that takes no part holds no turn
  return coming;
}

void thread_not_started(participant* coming) {
  if (coming == nullptr) return;
  clock_state& s = state();
  {
    std::lock_guard<clock_lock> hold(s.lock);
    for (auto it = s.queue.begin(); it != s.queue.end();)
      it = it->who == coming ? s.queue.erase(it) : std::next(it);
  }
  delete coming;
}

// A sanitizer's pthread_create waits for the new thread to be set up, which
// happens after this, so the thread cannot wait for its turn here; it waits
// at its first call that the shim sees (hold_turn), before which it has
// done nothing that another could see.
MMI_UNINSTRUMENTED void thread_starting(participant* coming) { t_self = coming; }

void hold_turn() {
  if (!takes_part()) return;
  clock_state& s = state();
  std::unique_lock<clock_lock> held(s.lock);
  take_turn(s, &held, t_self);
}

void thread_leaving() {
  participant* self = t_self;
  if (self == nullptr) return;
  clock_state& s = state();
  std::unique_lock<clock_lock> held(s.lock);
  take_turn(s, &held, self);
  t_self = nullptr;
  // A tool of a command it never closed is left to run on its own.
  auto its_own = [self](const auto& entry) { return entry.who == self; };
  drop_entries(s, &s.sleepers, its_own);
  drop_entries(s, &s.queue, its_own);
  for (auto it = s.commands.begin(); it != s.commands.end();)
    it = it->second == self ? s.commands.erase(it) : std::next(it);
  if (s.holder == self) pass_turn(s);
  delete self;
}

void command_starts(long id) {
  if (!takes_part()) return;
  clock_state& s = state();
  std::lock_guard<clock_lock> hold(s.lock);
  s.commands[id] = t_self;
}

void command_ends(long id) {
  if (!takes_part()) return;
  clock_state& s = state();
  std::unique_lock<clock_lock> held(s.lock);
  s.commands.erase(id);
  take_turn(s, &held, t_self);
  release_tools_of(s, id);
}

bool start() {
  clock_state& s = state();
  if (simulated()) return true;
  s.socket_name = "mmi-clock-" + std::to_string(getpid()) + "-" + random_hex();
  s.listener = listen_on(s.socket_name);
  if (s.listener < 0) return false;
  // A whole millisecond, so that the module's pauses keep times exact.
  s.epoch = real_ns() / kNsPerMs * kNsPerMs;
  s.now.store(s.epoch);
  t_self = new participant(0);
  t_self->go.store(1);
  s.holder = t_self;
  return true;
}

void serve_tools() { serve(&state()); }

void not_before(std::int64_t at) {
  if (!simulated()) return;
  clock_state& s = state();
  std::lock_guard<clock_lock> hold(s.lock);
  std::int64_t whole = (at + kNsPerMs - 1) / kNsPerMs * kNsPerMs;
  if (whole <= s.now.load() || s.now.load() != s.epoch) return;
  s.epoch = whole;
  s.now.store(whole);
}

void started() { g_simulated.store(true, std::memory_order_release); }

void set_alarm(std::int64_t at, int fd, char byte) {
  if (!simulated()) return;
  clock_state& s = state();
  std::lock_guard<clock_lock> hold(s.lock);
  bool held = s.holder == &s.alarm;
  // The same alarm again keeps its place among those due at its time.
  if (!held && at == s.alarm_at) return;
  s.alarm_fd = fd;
  s.alarm_byte = byte;
  s.alarm_at = at;
  drop_alarm(s);
  if (at >= 0)
    s.sleepers.insert({at > s.now.load() ? at : s.now.load(), s.next_order++, &s.alarm, -1, 0});
  if (held || s.holder == nullptr) pass_turn(s);
}

std::vector<std::string> command_variables(long id) {
  if (!takes_part()) return {};
  return {std::string(kSocketVariable) + "=" + state().socket_name,
          std::string(kCommandVariable) + "=" + std::to_string(id)};
}

}  // namespace shim_clock
