#include "ui/input/text_change.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace halvo::input {

std::size_t count_line_feeds(std::string_view text, std::size_t end) {
  // Eight bytes at a time: a zero byte of word ^ feeds marks a line feed, found exactly by the
  // high bit of ~(((x & low) + low) | x | low).
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL, kFeeds = 0x0A0A0A0A0A0A0A0AULL;
  end = std::min(end, text.size());
  std::size_t count = 0, i = 0;
  for (; i + 8 <= end; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t x = word ^ kFeeds;
    // The marks are one bit per byte: a multiply sums them into the top byte (no popcount
    // instruction is assumed).
    const std::uint64_t marks = ~(((x & kLow) + kLow) | x | kLow) >> 7;
    count += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; i < end; ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

}  // namespace halvo::input
