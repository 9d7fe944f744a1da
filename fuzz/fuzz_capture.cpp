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
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/seams.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr char kTarget[] = "fuzz_capture";
constexpr char kCommand[] = "iwlist wlan0 scan | grep -c ESSID";
constexpr std::size_t kPieceMax = 1023;  // the runner reads through a 1024-byte line buffer
constexpr std::size_t kCaptureMost = 2 * static_cast<std::size_t>(kResultSize);
constexpr std::size_t kRelayMost = 16384;

// The text a buffer held before the capture: this many 'h' bytes.
std::string_view held_text(std::size_t length) {
  static const std::string filled(kResultSize, 'h');
  return std::string_view(filled).substr(0, length);
}

// The output as the runner's reads see it: pieces of at most 1023 bytes,
// each ending at a line feed or where the buffer was full, and each seen
// as text only up to its first NUL byte. Views into the output, in a
// vector that keeps its room from one execution to the next.
// Stops after `most` pieces: a capture reads no further than it needs.
const std::vector<std::string_view>& pieces_of(std::string_view output, std::size_t most) {
  static std::vector<std::string_view> pieces;
  pieces.clear();
  while (!output.empty() && pieces.size() < most) {
    std::string_view piece = output.substr(0, kPieceMax);
    std::size_t line_feed = piece.find('\n');
    if (line_feed != std::string_view::npos) piece = piece.substr(0, line_feed + 1);
    output.remove_prefix(piece.size());
    pieces.push_back(piece.substr(0, piece.find('\0')));
  }
  return pieces;
}

void check_buffer(const char* buffer, int capacity, int limit, std::string_view before,
                  const std::vector<std::string_view>& pieces) {
  // pieces holds one more than was read, when there is one more.
  auto reads = static_cast<std::size_t>(fuzz::recorded().fgets_calls);
  if (reads > pieces.size()) fuzz::fault(kTarget, "more reads than pieces");
  if (capacity < 1) {
    if (reads != 0) fuzz::fault(kTarget, "read into a buffer with no room");
    return;
  }
  if (std::memcmp(buffer, before.data(), before.size()) != 0)
    fuzz::fault(kTarget, "earlier text changed");
  std::size_t length = strnlen(buffer, static_cast<std::size_t>(capacity));
  if (length == static_cast<std::size_t>(capacity))
    fuzz::fault(kTarget, "the capture left the buffer without a terminator");
  // The text must be the earlier text and then the pieces read, cut anywhere.
  if (length < before.size())
    fuzz::fault(kTarget, "the buffer holds what the output did not carry");
  std::string_view rest(buffer + before.size(), length - before.size());
  std::size_t carried = before.size();
  for (std::size_t i = 0; i < reads; ++i) {
    std::string_view piece = pieces[i].substr(0, rest.size());
    if (rest.compare(0, piece.size(), piece) != 0)
      fuzz::fault(kTarget, "the buffer holds what the output did not carry");
    rest.remove_prefix(piece.size());
    carried += pieces[i].size();
  }
  if (!rest.empty()) fuzz::fault(kTarget, "the buffer holds what the output did not carry");
  bool full = length < carried;
  bool past_limit = limit >= 0 && length > static_cast<std::size_t>(limit);
  bool read_all = reads == pieces.size();
  if (!read_all && !full && !past_limit) fuzz::fault(kTarget, "reading stopped early");
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  int path = data[0] % 3;
  int capacity = (data[1] << 8 | data[2]) % 300;
  int limit = (data[3] << 8 | data[4]) % (capacity + 5) - 2;
  int held = (data[5] << 8 | data[6]);
  std::string_view chunk(reinterpret_cast<const char*>(data) + 8, size - 8);
  // Enough to overrun g_result twice over, or a few thousand relayed
  // pieces; more would only slow the runs down.
  std::size_t most = path == 2 ? kRelayMost : kCaptureMost;
  std::size_t repeats = 1 + std::min<std::size_t>(static_cast<std::size_t>(data[7]) * data[7],
                                                  most / std::max<std::size_t>(chunk.size(), 1));
  // Doubling what is there: a few copies, not one per repeat of a short chunk.
  std::string& output = fuzz::output();
  std::size_t output_size = chunk.size() * repeats;
  output.reserve(output_size);
  output.assign(chunk);
  while (output.size() < output_size)
    output.append(output, 0, std::min(output.size(), output_size - output.size()));

  fuzz::set_popen_fails(false);
  fuzz::reset_recorded();
  fuzz::the_host().replies.clear();

  if (path == 0) {
    // A buffer of its own: held characters of text, terminated if there is room.
    held %= capacity + 1;
    std::unique_ptr<char[]> buffer(capacity > 0 ? new char[static_cast<std::size_t>(capacity)]
                                                : nullptr);
    std::string_view before = held_text(static_cast<std::size_t>(held));
    if (capacity > 0) {
      std::memset(buffer.get(), 0, static_cast<std::size_t>(capacity));
      std::memcpy(buffer.get(), before.data(), before.size());
    }
    fuzz::set_faking(true);
    capture(kCommand, buffer.get(), capacity, limit);
    fuzz::set_faking(false);
    const std::vector<std::string_view>& pieces =
        pieces_of(output, static_cast<std::size_t>(fuzz::recorded().fgets_calls) + 1);
    if (held == capacity && capacity > 0) {
      // No terminator and no room: the capture may read, but appends nothing.
      if (std::memcmp(buffer.get(), before.data(), before.size()) != 0)
        fuzz::fault(kTarget, "a full buffer changed");
    } else {
      check_buffer(buffer.get(), capacity, limit, before, pieces);
    }
  } else if (path == 1) {
    held %= kResultLimit + 1;
    std::memset(g_result, 0, sizeof g_result);
    std::string_view before = held_text(static_cast<std::size_t>(held));
    std::memcpy(g_result, before.data(), before.size());
    fuzz::set_faking(true);
    exe_cmd(kCommand, g_result, kResultLimit);
    fuzz::set_faking(false);
    const std::vector<std::string_view>& pieces =
        pieces_of(output, static_cast<std::size_t>(fuzz::recorded().fgets_calls) + 1);
    check_buffer(g_result, kResultSize, kResultLimit, before, pieces);
  } else {
    fuzz::set_faking(true);
    exe_rxcmd(kCommand, g_result, kResultLimit);
    fuzz::set_faking(false);
    const std::vector<std::string_view>& pieces = pieces_of(output, output.size() + 1);
    const fuzz::text_log& replies = fuzz::the_host().replies;
    if (replies.size() != 2 * pieces.size())
      fuzz::fault(kTarget, "a relayed piece was lost or added");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (replies[2 * i] != pieces[i]) fuzz::fault(kTarget, "a relayed piece was altered");
      if (replies[2 * i + 1] != "\n") fuzz::fault(kTarget, "a relayed piece without its line feed");
    }
  }
  if (fuzz::recorded().pcloses != 1) fuzz::fault(kTarget, "the pipe was not closed once");
  return 0;
}
