#pragma once
// The decimal view revision or generation that a named action carries.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo::ui::cubbo {

// An unsigned 64-bit decimal number and nothing else, or none.
inline std::optional<std::uint64_t> action_counter(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace halvo::ui::cubbo
