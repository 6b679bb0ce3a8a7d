#pragma once
// AT-SPI counts text in code points; the semantic tree counts selectable characters (extended
// grapheme clusters, given as UTF-8 byte lengths of a text run). These convert between the two.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::accessibility {

// The byte offset of code point `index`; past the end gives the text's length.
std::size_t byte_offset_of_code_point(std::string_view utf8, std::size_t index);
// Code points [start, end) of the text; the range is clamped to it.
std::string code_point_slice(std::string_view utf8, std::size_t start, std::size_t end);

// The code-point offset where character `index` of a run starts (the run's end past its last).
std::size_t code_point_of_character(std::string_view run_text, const std::vector<std::uint8_t>& character_lengths,
                                    std::size_t index);
// The character holding code point `offset`, rounded down to its start; past the end gives the
// character count.
std::size_t character_of_code_point(std::string_view run_text, const std::vector<std::uint8_t>& character_lengths,
                                    std::size_t offset);

}  // namespace halvo::accessibility
