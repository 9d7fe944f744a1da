// Writing a whole buffer to a descriptor, past short writes and interrupted
// calls.
//
// write_all gives up silently on an error (a closed reader, a full disk),
// for records that must not stop their writer. deliver is for what must not
// be lost (the replies): it also waits while a non-blocking descriptor is
// full, and tells its caller of any other error.
#pragma once

#include <cstddef>
#include <string>

namespace mmi {

void write_all(int fd, const char* data, std::size_t length);
void write_all(int fd, const std::string& text);

// 0 when all of it was written, else the errno of the failure.
int deliver(int fd, const char* data, std::size_t length);

}  // namespace mmi
