// Writes a whole text to a descriptor, past short writes and interrupted
// calls; gives up silently on an error (a closed reader, a full disk), as
// a record that cannot be written must not stop the host.
#pragma once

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

}  // namespace mmi_io
