/*
 * Both loops step past what each write accepted until nothing is left, and differ in what ends
 * them early.
 */
#include "common/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace mmi {

void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

void write_all(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

int deliver(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // No timeout, and revents goes unread: a closed reader also wakes poll, and the next write
      // reports that error.
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (written < 0) return errno;
    // A zero return sets no errno, and passing 0 on would mean success.
    if (written == 0) return EIO;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace mmi
