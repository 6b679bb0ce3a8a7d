#pragma once
// Character classes shared by the key-context and predicate parsers.

#include <cstddef>
#include <string_view>

namespace glaze::keymap_text {

// The code point at `offset` and its length in bytes; an invalid byte reads as U+FFFD of length 1.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint code_point_at(std::string_view text, std::size_t offset);

// Unicode alphabetic or numeric, "_" or "-".
bool is_identifier_char(char32_t c);
// '"', '<', '>', '?' and '~'.
bool is_extra_predicate_char(char32_t c);
bool is_white_space(char32_t c);

// Offset of the first non-white-space character at or after `offset`.
std::size_t skip_white_space(std::string_view text, std::size_t offset);

}  // namespace glaze::keymap_text
