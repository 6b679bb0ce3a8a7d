#pragma once
// The embedded SVG texts behind `icons::svg`, in match order.

#include <array>
#include <cstddef>
#include <string_view>

namespace halvo::icons::data {

struct NamedSvg {
  std::string_view name;
  std::string_view svg;
};

inline constexpr std::size_t kIconCount = 33;
inline constexpr std::size_t kCategoryIconCount = 25;

extern const std::array<NamedSvg, kIconCount> kIcons;
// The Symbols categories' icons, drawn by `icons::category_svg`.
extern const std::array<NamedSvg, kCategoryIconCount> kCategoryIcons;
// The three dots drawn for a name the table does not hold.
extern const std::string_view kFallback;

}  // namespace halvo::icons::data
