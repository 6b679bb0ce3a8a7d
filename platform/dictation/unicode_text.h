#pragma once
// The character facts of the dictation pipeline: Unicode scalar values, their properties and
// full case mappings (through ICU).

#include <string>
#include <string_view>

namespace halvo::dictation {

std::u32string to_chars(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);

bool is_whitespace(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
// Full mappings: one character may map to several.
std::u32string lower_mapping(char32_t c);
std::u32string upper_mapping(char32_t c);
std::string lowercase(std::string_view utf8);

std::u32string trim(std::u32string_view text);
std::string trim(std::string_view utf8);
std::size_t char_count(std::string_view utf8);

}  // namespace halvo::dictation
