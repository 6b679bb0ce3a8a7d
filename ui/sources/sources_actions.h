#pragma once
// The Sources panel's action strings: what its controls carry (and what the shell router's
// "sources:" commands hand on), built and read in one place so that a control drawn for one
// set of results, one configuration or one selection is refused once that has moved on.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halvo::sources {

inline constexpr std::string_view kSelectPrefix = "select:";
inline constexpr std::string_view kRemovePrefix = "remove:";
inline constexpr std::string_view kKindPrefix = "kind:";
inline constexpr std::string_view kScopePrefix = "scope:";

// "select:{generation}:{index}": the result `index` of the results generation it was drawn for.
inline std::string select_action(std::uint64_t generation, std::size_t index) {
  return fmt::format("select:{}:{}", generation, index);
}
// "remove:{revision}:{index}": root `index` (file-name roots first, then content roots) of the
// configuration revision it was drawn for.
inline std::string remove_action(std::uint64_t revision, std::size_t index) {
  return fmt::format("remove:{}:{}", revision, index);
}
inline std::string scope_action(std::int64_t scope) { return fmt::format("scope:{}", scope); }
inline std::string kind_action(std::string_view kind) { return fmt::format("kind:{}", kind); }

// An unsigned decimal with nothing else around it.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A signed decimal: an optional sign and at least one digit, within 64 bits.
inline std::optional<std::int64_t> parse_signed(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::int64_t value = 0;
  const std::string sign_and_digits = (negative ? "-" : "") + std::string(digits);
  auto [end, error] = std::from_chars(sign_and_digits.data(), sign_and_digits.data() + sign_and_digits.size(), value);
  if (error != std::errc() || end != sign_and_digits.data() + sign_and_digits.size()) return std::nullopt;
  return value;
}

}  // namespace halvo::sources
