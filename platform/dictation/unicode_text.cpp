/*
 * Converts between UTF-8 and code points and answers questions about characters, with ICU's UTF-16
 * string as the form in between. Code that works by character calls to_chars, edits the result and
 * returns through to_utf8.
 */
#include "platform/dictation/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace halvo::dictation {

namespace {

std::u32string from_unicode_string(const icu::UnicodeString& text) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  // The index counts UTF-16 units, not characters: U+1F600 takes two units, so it adds one element
  // and moves the index by two.
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::u32string to_chars(std::string_view utf8) {
  // ICU replaces malformed UTF-8 with U+FFFD instead of failing, so bad input still gives
  // characters.
  return from_unicode_string(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

std::string to_utf8(std::u32string_view chars) {
  icu::UnicodeString text;
  for (char32_t c : chars) text.append(static_cast<UChar32>(c));
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphanumeric(char32_t c) {
  // The number categories let in characters such as "Ⅷ" and "½", which are not decimal digits.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c)) ||
         u_charType(static_cast<UChar32>(c)) == U_LETTER_NUMBER || u_charType(static_cast<UChar32>(c)) == U_OTHER_NUMBER;
}
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

std::u32string lower_mapping(char32_t c) {
  icu::UnicodeString text(static_cast<UChar32>(c));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would not become "i".
  text.toLower(icu::Locale::getRoot());
  return from_unicode_string(text);
}

std::u32string upper_mapping(char32_t c) {
  icu::UnicodeString text(static_cast<UChar32>(c));
  // The result can be longer than the input: "ß" becomes "SS".
  text.toUpper(icu::Locale::getRoot());
  return from_unicode_string(text);
}

std::string lowercase(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Mapping the whole string lets ICU apply rules that depend on neighbours, such as the Greek
  // final sigma.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::u32string trim(std::u32string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && is_whitespace(text[start])) ++start;
  while (end > start && is_whitespace(text[end - 1])) --end;
  return std::u32string(text.substr(start, end - start));
}

std::string trim(std::string_view utf8) { return to_utf8(trim(to_chars(utf8))); }

std::size_t char_count(std::string_view utf8) { return to_chars(utf8).size(); }

}  // namespace halvo::dictation
