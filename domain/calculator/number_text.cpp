/*
 * Reads typed numbers strictly and writes doubles in a short form. Both readers hand the text to
 * from_chars and then demand that it was consumed to the end, so trailing characters refuse a
 * number instead of being dropped. Writing goes through scientific notation first, because the
 * exponent decides between the fixed and the exponent form.
 */
#include "domain/calculator/number_text.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace halvo::calculator {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The text must hold a point: without one, the zeros of a whole number would go too, and 100 would
// become 1.
void trim_zeros_then_points(std::string& text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a leading minus itself, so without this check --5 would read as 5.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  if (iequals(text, "inf") || iequals(text, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Only digits, one point and an exponent: from_chars would also take hex floats and names.
  bool digits = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Comes before the range check because from_chars reports the end of the number even when its
  // value does not fit. 1.2.3 stops at the second point and is refused here.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // A decimal too large for a double reads as infinity, one too small as zero.
    std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// from_chars knows no 0x or 0b prefix here and takes no sign for an unsigned value, so the caller
// passes bare digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int radix) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_number(double value) {
  if (value == 0.0) return "0";
  std::string scientific = fmt::format("{:.11e}", value);
  auto e_position = scientific.find('e');
  // Infinity and NaN print without an exponent and leave here.
  if (e_position == std::string::npos) return fmt::format("{}", value);
  int exponent = 0;
  std::string_view exponent_text = std::string_view(scientific).substr(e_position + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  if (std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent).ec !=
      std::errc())
    exponent = 0;
  // The exponent is taken after rounding to twelve digits, so 999999999999.9 already counts as
  // 1e+12.
  if (exponent >= -4 && exponent < 12) {
    // 1500 has exponent 3, so it prints with 8 decimals as 1500.00000000 and is trimmed to 1500.
    std::string fixed = fmt::format("{:.{}f}", value, 11 - exponent);
    // At exponent 11 no decimals are printed and there is no point, so the zeros belong to the
    // number and must stay.
    if (fixed.find('.') != std::string::npos) trim_zeros_then_points(fixed);
    return fixed;
  }
  std::string mantissa = scientific.substr(0, e_position);
  trim_zeros_then_points(mantissa);
  return fmt::format("{}e{}{:02}", mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
}

}  // namespace halvo::calculator
