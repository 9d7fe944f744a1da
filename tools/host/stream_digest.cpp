/*
 * Feeds a running nettle SHA-256 context and finishes a copy of it for each hash asked for. The
 * lock covers only the update and the copy, so finishing and formatting hold up no add().
 */
#include "tools/host/stream_digest.h"

#include <cstdint>

namespace mmi {

stream_digest::stream_digest() { sha256_init(&context_); }

void stream_digest::add(const char* bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(guard_);
  sha256_update(&context_, count, reinterpret_cast<const std::uint8_t*>(bytes));
}

std::string stream_digest::hex() {
  sha256_ctx copy{};
  {
    std::lock_guard<std::mutex> lock(guard_);
    copy = context_;  // sha256_digest resets the context it is given
  }
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&copy, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace mmi
