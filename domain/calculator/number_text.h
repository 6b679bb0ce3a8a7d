#pragma once
// Number texts of the calculator: reading a 64-bit float as typed, and its own answer form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::calculator {

// The whole text as a 64-bit float: an optional sign, digits with an optional point and
// exponent, or inf / infinity / nan in any case.
std::optional<double> parse_float(std::string_view text);

// The whole text as an unsigned 64-bit integer in `radix`; a bad digit or overflow is nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int radix);

// About twelve significant digits without trailing zeros: 1500, 0.125, 1e+12, 1.234e-05.
std::string format_number(double value);

}  // namespace halvo::calculator
