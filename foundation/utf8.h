#pragma once
// UTF-8 facts every layer needs: validity, character boundaries, and the control-character rule.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (the caller has checked it is one: at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence that starts at `p` (a byte of 0x80 or more), or 0 when
// the bytes up to `end` are not one: overlong, surrogate, beyond U+10FFFF, or cut short.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

// The bytes as UTF-8 text, each byte that starts no valid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Compares two texts with ASCII letters folded to lower case; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// The text with ASCII capitals made small; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// How many characters (code points) valid UTF-8 text holds: every byte that starts one.
std::size_t utf8_char_count(std::string_view text);

// True when `offset` is 0, the end, or the first byte of a character.
bool is_char_boundary(std::string_view text, std::size_t offset);

// Moves an offset back to the nearest character boundary (offsets past the end clamp to it).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);

// The first `characters` characters (code points) of valid UTF-8 text, or all of it.
std::string_view first_characters(std::string_view text, std::size_t characters);

// Text entered by users or peers is refused when it holds U+0000 to U+001F or U+007F to U+009F.
bool text_has_control_character(std::string_view utf8);

}  // namespace halvo
