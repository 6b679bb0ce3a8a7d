#pragma once
// Shared by the reader and the writer (not part of the JSON interface): a word-at-a-time test
// for the bytes of a string that need no escape and are plain ASCII.

#include <cstdint>
#include <cstring>

namespace halvo::json::detail {

// True when none of the eight bytes at `p` is a quote, a backslash, a control character or
// outside ASCII. Each test is "some byte is zero" (or "below n") on the whole word, which never
// misses such a byte.
inline bool is_plain_word(const unsigned char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'));
  return special == 0;
}

}  // namespace halvo::json::detail
