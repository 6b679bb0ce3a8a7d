/*
 * Trims, lower-cases and searches UTF-8 text for the calculator. Pure ASCII is lowered by a plain
 * loop, and ICU does the work for anything else and for classifying numeric characters.
 */
#include "domain/calculator/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "domain/validators/unicode_text.h"

namespace halvo::calculator {

std::string_view trim_white_space(std::string_view text) { return unicode_text::trim(text); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out(text);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  // Lower-casing can lengthen the text, so the buffer is larger than the input and is cut to the
  // reported length afterwards.
  out.resize(text.size() * 3 + 16);
  int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  // If ICU fails, for example on a missing map, the text comes back with its case unchanged.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool has_numeric_character(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and moves past it, so bad bytes
    // are skipped and the loop still ends.
    if (c < 0) continue;
    auto category = u_charType(c);
    if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER)
      return true;
  }
  return false;
}

}  // namespace halvo::calculator
