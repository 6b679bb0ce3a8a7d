/*
 * Decodes UTF-8 one code point at a time and classifies it by ICU's Unicode properties, so that
 * parsers can step through text by byte offset.
 */
#include "glaze/keymap/identifier_chars.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace glaze::keymap_text {

// `offset` must lie inside the text.
CodePoint code_point_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(offset);
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  // Reports one byte however far ICU advanced, so the bytes after a bad one are decoded again.
  if (c < 0) return CodePoint{0xFFFD, 1};
  return CodePoint{static_cast<char32_t>(c), static_cast<std::size_t>(i) - offset};
}

bool is_identifier_char(char32_t c) {
  if (c == U'_' || c == U'-') return true;
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(code);
  // Covers numeric characters that are not alphabetic, such as "7" or "½".
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_extra_predicate_char(char32_t c) { return c == U'"' || c == U'<' || c == U'>' || c == U'?' || c == U'~'; }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::size_t skip_white_space(std::string_view text, std::size_t offset) {
  while (offset < text.size()) {
    const auto point = code_point_at(text, offset);
    if (!is_white_space(point.value)) break;
    // The length is at least 1, so the loop ends; text that is white space to its end yields
    // `text.size()`.
    offset += point.length;
  }
  return offset;
}

}  // namespace glaze::keymap_text
