/*
 * Serves the time and sleeps of simulated tools from a run's clock over a Unix stream socket, or
 * from the machine when there is none. Both public calls go through ask(), which gets the socket
 * from connected(), and the process-wide link() keeps that one connection. The first use decides
 * for the process: a failed connect or a broken exchange leaves the descriptor at -1, and no later
 * call tries again.
 */
#include "sim/clock_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/clock.h"

namespace sim {

namespace {

struct run_clock_link {
  int fd = -1;
  std::string command;
  bool tried = false;
};

run_clock_link& link() {
  static run_clock_link kept;
  return kept;
}

// The run's clock, when the environment names one and it answers; -1 else.
int connected() {
  run_clock_link& l = link();
  if (l.tried) return l.fd;
  l.tried = true;
  const char* name = std::getenv("MMI_CLOCK_SOCKET");
  const char* command = std::getenv("MMI_CLOCK_COMMAND");
  if (name == nullptr || command == nullptr || *name == '\0' || *command == '\0') return -1;
  std::size_t length = std::strlen(name);
  sockaddr_un address{};
  if (length + 1 > sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name, length);  // an abstract name
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Length of an abstract address counts the leading NUL and the name, nothing after: a 3-byte
  // name gives the path's offset plus 4. Passing the whole struct would make the trailing zeros
  // part of the name.
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    close(fd);
    return -1;
  }
  l.fd = fd;
  l.command = command;
  return fd;
}

// One line out, one line back: the clock's time in nanoseconds; false when
// the clock has gone (mmi-host ended), after which the machine's clock serves.
bool ask(const std::string& line, long long* ns) {
  int fd = connected();
  if (fd < 0) return false;
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t put = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  std::string answer;
  char byte = 0;
  while (sent == line.size() && answer.size() < 32) {
    ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == '\n') break;
    answer += byte;
  }
  char* end = nullptr;
  long long value = std::strtoll(answer.c_str(), &end, 10);
  // Only a full send and a wholly numeric answer ended by a line feed count; end of file leaves
  // byte at something else.
  if (sent != line.size() || byte != '\n' || answer.empty() || *end != '\0') {
    close(fd);
    link().fd = -1;
    return false;
  }
  *ns = value;
  return true;
}

}  // namespace

double phone_clock_ms() {
  long long ns = 0;
  if (ask("now\n", &ns)) return static_cast<double>(ns) / 1e6;
  return mmi::monotonic_ms();
}

void phone_sleep_ms(long long ms) {
  long long ns = 0;
  // connected() must run first, since it fills link().command, which the request carries.
  if (connected() >= 0 &&
      ask("sleep " + link().command + " " + std::to_string(ms * 1000000) + "\n", &ns))
    return;
  // 2500 ms becomes 2 s and 500000000 ns; nanosleep writes the rest back into left, so an
  // interrupted sleep resumes.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace sim
