#pragma once
// Unicode facts the domain rules count and test by: user-perceived characters and white space.

#include <cstddef>
#include <string_view>

namespace halvo::unicode_text {

// Extended grapheme clusters of a UTF-8 text (invalid bytes count one each).
std::size_t grapheme_count(std::string_view utf8);

// Unicode scalar values of a UTF-8 text.
std::size_t scalar_count(std::string_view utf8);

// The first `count` scalar values of a UTF-8 text, as a byte prefix.
std::string_view first_scalars(std::string_view utf8, std::size_t count);

bool is_white_space(char32_t c);

// Unicode white space removed at both ends.
std::string_view trim(std::string_view utf8);

}  // namespace halvo::unicode_text
