#pragma once
// Small Unicode text rules the calculator's patterns rely on.

#include <string>
#include <string_view>

namespace halvo::calculator {

std::string_view trim_white_space(std::string_view text);
std::string to_lower(std::string_view text);
// Decimal digits and every other character of the Unicode numeric categories.
bool has_numeric_character(std::string_view text);

}  // namespace halvo::calculator
