#pragma once
// Small text helpers the project runtime shares: ASCII case, lower-case hexadecimal and the C0
// and C1 control test.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo::projects::ascii {

std::string lower(std::string_view text);
// True when `name` equals `lower_name` (already lower case) ignoring ASCII case.
bool equals_lower(std::string_view name, std::string_view lower_name);
// Exactly `length` digits 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length);
std::string hex(const unsigned char* bytes, std::size_t length);
// U+0000 to U+001F, U+007F and U+0080 to U+009F (UTF-8 C2 80 to C2 9F).
bool has_c0_or_c1(std::string_view text);

}  // namespace halvo::projects::ascii
