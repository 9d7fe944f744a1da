/*
 * Builds the id from 16 bytes of /dev/urandom, or from clocks and process id when those cannot be
 * had, and prints them as hex.
 */
#include "tools/host/run_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace mmi {
namespace {

std::uint64_t nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  constexpr std::uint64_t kPerSecond = 1000000000U;
  return static_cast<std::uint64_t>(now.tv_sec) * kPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::string new_run_id() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A read may return fewer bytes than asked, so it continues at the offset; an error or end of
  // file leaves got short and selects the fallback, which overwrites all 16 bytes.
  while (fd >= 0 && got < sizeof bytes) {
    ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got < sizeof bytes) {
    // No random source (a locked-down device): the process and the clocks
    // to the nanosecond still tell side-by-side runs apart.
    const std::uint64_t parts[2] = {
        nanoseconds(CLOCK_REALTIME),
        nanoseconds(CLOCK_MONOTONIC) ^ (static_cast<std::uint64_t>(getpid()) << 40)};
    // Low byte first: i = 9 takes parts[1] shifted right by 8.
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<std::uint8_t>(parts[i / 8] >> (8 * (i % 8)));
  }
  char text[sizeof bytes * 2 + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

}  // namespace mmi
