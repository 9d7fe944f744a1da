// Writes a whole text to a descriptor, past short writes and interrupted
// calls.
//
// write_all gives up silently on an error (a closed reader, a full disk),
// for records that must not stop the host. deliver is for what must not be
// lost (the replies): it also waits while a non-blocking descriptor is full,
// and reports any other error to its caller.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace mmi_io {

inline void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

inline void write_all(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

// 0 when all of it was written, else the errno of the failure.
inline int deliver(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace mmi_io
