#pragma once
// Walks UTF-8 text character by character with byte offsets; malformed bytes come out as U+FFFD
// one byte long, so offsets always advance.

#include <cstddef>
#include <string_view>

namespace glaze::text {

struct Utf8Char {
  char32_t value = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Decodes the character at `offset` (which must be below the text's size).
inline Utf8Char decode_utf8_at(std::string_view text, std::size_t offset) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(offset);
  std::size_t rest = text.size() - offset;
  auto cont = [&](std::size_t i) { return i < rest && (byte(offset + i) & 0xC0) == 0x80; };
  if (b0 < 0x80) return {b0, offset, 1};
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1))
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(offset + 1) & 0x3F)), offset, 2};
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | ((byte(offset + 1) & 0x3F) << 6) | (byte(offset + 2) & 0x3F);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, offset, 3};
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07) << 18) | ((byte(offset + 1) & 0x3F) << 12) | ((byte(offset + 2) & 0x3F) << 6) |
                 (byte(offset + 3) & 0x3F);
    if (c >= 0x10000 && c <= 0x10FFFF) return {c, offset, 4};
  }
  return {0xFFFD, offset, 1};
}

template <typename F>
void for_each_char(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8_at(text, i);
    f(c);
    i += c.length;
  }
}

inline std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace glaze::text
