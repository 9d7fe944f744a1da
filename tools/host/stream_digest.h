// The SHA-256 of every byte read from a stream, as it is read: the request
// script's hash for the report, known only once the script has been read as
// far as the run went. Thread-safe: the request thread adds while an ending
// on another thread asks for the hash so far.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace mmi {

class stream_digest {
 public:
  stream_digest();
  void add(const char* bytes, std::size_t count);
  // Lowercase hex of what was added so far; adding may go on.
  std::string hex();

 private:
  std::mutex guard_;
  sha256_ctx context_{};
};

}  // namespace mmi
