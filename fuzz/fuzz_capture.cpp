// Fuzz target over the runner's output handling: random output bytes into
// a capture of random capacity, limit and earlier contents, into g_result,
// or relayed as replies.
//
// Input: byte 0 chooses the path (capture into a buffer of its own,
// exe_cmd into g_result, or exe_rxcmd); bytes 1-2 the capacity (0-299),
// bytes 3-4 the limit (-2 up to capacity + 2), bytes 5-6 how much text the
// buffer held before (possibly all of it, without a terminator), byte 7
// how often the output repeats (so that g_result overflows many times over
// from a small input); the rest is the output.
//
// Checks, besides the sanitizers' (the buffer is a heap block of exactly its
// capacity): the earlier text stays, the text stays terminated within the
// buffer, it is the earlier text and a prefix of what the output's pieces
// carry (each piece up to its first NUL byte), the output is read to its
// end unless the text grew past the limit or the buffer is full, and a
// relay sends every piece and a "\n" after each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/seams.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr char kCommand[] = "iwlist wlan0 scan | grep -c ESSID";
constexpr int kPieceMax = 1023;  // the runner reads through a 1024-byte line buffer
constexpr std::size_t kCaptureMost = 2 * kResultSize;
constexpr std::size_t kRelayMost = 16384;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz_capture: %s\n", what.c_str());
  std::abort();
}

// The output as the runner's reads see it: pieces of at most 1023 bytes,
// each ending at a line feed or where the buffer was full, and each seen
// as text only up to its first NUL byte.
// Stops after `most` pieces: a capture reads no further than it needs.
std::vector<std::string> pieces_of(const std::string& output, std::size_t most) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < output.size() && pieces.size() < most;) {
    std::size_t end = at;
    while (end < output.size() && end - at < kPieceMax) {
      if (output[end++] == '\n') break;
    }
    std::string piece = output.substr(at, end - at);
    pieces.push_back(piece.substr(0, piece.find('\0')));
    at = end;
  }
  return pieces;
}

void check_buffer(const char* buffer, int capacity, int limit, const std::string& before,
                  const std::vector<std::string>& pieces) {
  // pieces holds one more than was read, when there is one more.
  int reads = fuzz::recorded().fgets_calls;
  if (reads > static_cast<int>(pieces.size())) fault("more reads than pieces");
  if (capacity < 1) {
    if (reads != 0) fault("read into a buffer with no room");
    return;
  }
  if (std::memcmp(buffer, before.data(), before.size()) != 0) fault("earlier text changed");
  std::size_t length = strnlen(buffer, static_cast<std::size_t>(capacity));
  if (length == static_cast<std::size_t>(capacity))
    fault("the capture left the buffer without a terminator");
  std::string text(buffer, length);
  std::string carried = before;
  for (int i = 0; i < reads; ++i) carried += pieces[static_cast<std::size_t>(i)];
  if (carried.compare(0, text.size(), text) != 0 || text.size() < before.size())
    fault("the buffer holds what the output did not carry");
  bool full = text.size() < carried.size();
  bool past_limit = limit >= 0 && text.size() > static_cast<std::size_t>(limit);
  bool read_all = reads == static_cast<int>(pieces.size());
  if (!read_all && !full && !past_limit) fault("reading stopped early");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  int path = data[0] % 3;
  int capacity = (data[1] << 8 | data[2]) % 300;
  int limit = (data[3] << 8 | data[4]) % (capacity + 5) - 2;
  int held = (data[5] << 8 | data[6]);
  std::string chunk(reinterpret_cast<const char*>(data) + 8, size - 8);
  // Enough to overrun g_result twice over, or a few thousand relayed
  // pieces; more would only slow the runs down.
  std::size_t most = path == 2 ? kRelayMost : kCaptureMost;
  int repeats = 1 + static_cast<int>(std::min<std::size_t>(
                        data[7] * data[7], most / std::max<std::size_t>(chunk.size(), 1)));
  std::string output;
  output.reserve(chunk.size() * static_cast<std::size_t>(repeats));
  for (int i = 0; i < repeats; ++i) output += chunk;

  fuzz::set_popen_fails(false);
  fuzz::set_output(output);
  fuzz::reset_recorded();
  fuzz::the_host().replies.clear();

  if (path == 0) {
    // A buffer of its own: held characters of text, terminated if there is room.
    held %= capacity + 1;
    std::unique_ptr<char[]> buffer(capacity > 0 ? new char[static_cast<std::size_t>(capacity)]
                                                : nullptr);
    std::string before(static_cast<std::size_t>(held), 'h');
    if (capacity > 0) {
      std::memset(buffer.get(), 0, static_cast<std::size_t>(capacity));
      std::memcpy(buffer.get(), before.data(), before.size());
    }
    fuzz::set_faking(true);
    capture(kCommand, buffer.get(), capacity, limit);
    fuzz::set_faking(false);
    std::vector<std::string> pieces = pieces_of(output, fuzz::recorded().fgets_calls + 1);
    if (held == capacity && capacity > 0) {
      // No terminator and no room: the capture may read, but appends nothing.
      if (std::memcmp(buffer.get(), before.data(), before.size()) != 0)
        fault("a full buffer changed");
    } else {
      check_buffer(buffer.get(), capacity, limit, before, pieces);
    }
  } else if (path == 1) {
    held %= kResultLimit + 1;
    std::memset(g_result, 0, sizeof g_result);
    std::string before(static_cast<std::size_t>(held), 'h');
    std::memcpy(g_result, before.data(), before.size());
    fuzz::set_faking(true);
    exe_cmd(kCommand, g_result, kResultLimit);
    fuzz::set_faking(false);
    std::vector<std::string> pieces = pieces_of(output, fuzz::recorded().fgets_calls + 1);
    check_buffer(g_result, kResultSize, kResultLimit, before, pieces);
  } else {
    fuzz::set_faking(true);
    exe_rxcmd(kCommand, g_result, kResultLimit);
    fuzz::set_faking(false);
    std::vector<std::string> pieces = pieces_of(output, output.size() + 1);
    const std::vector<std::string>& replies = fuzz::the_host().replies;
    if (replies.size() != 2 * pieces.size()) fault("a relayed piece was lost or added");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (replies[2 * i] != pieces[i]) fault("a relayed piece was altered");
      if (replies[2 * i + 1] != "\n") fault("a relayed piece without its line feed");
    }
  }
  if (fuzz::recorded().pcloses != 1) fault("the pipe was not closed once");
  return 0;
}
