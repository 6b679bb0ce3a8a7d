#pragma once
// The icon set every view draws its small line icons with: `icons::svg(name, colour)` is a
// 16 × 16 image of the named icon stroked in that colour. Each (name, colour) pair is tinted
// once per process and then shared; entries are never dropped (their number is bounded by the
// icons used times the theme colours used).
//
//   auto close = icons::svg("x", theme::text(dark));

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "glaze/elements/image_element.h"
#include "glaze/window/color.h"

namespace halvo::icons {

// Red in the top byte, alpha in the low one; each channel clamped to 0..1 and rounded.
std::uint32_t pack_colour(glaze::Hsla colour);
// The icon's SVG text with its stroke set to the packed colour and opacity.
std::string tinted_svg(std::string_view svg, std::uint32_t packed);
// Whether the table holds `name` (matched exactly).
bool has(std::string_view name);
// The shared image of `name` in `colour` (the fallback icon for an unknown name).
std::shared_ptr<const glaze::Image> image(std::string_view name, glaze::Hsla colour);
// How many tinted images the process cache holds.
std::size_t cached_images();  // kept for tests, which count what the cache holds

glaze::Img svg(std::string_view name, glaze::Hsla colour);

// A Symbols category's icon by name: the category's own drawing, else the like-named icon,
// else the fallback. Kept apart so that `svg` matches only the icon set's names.
std::shared_ptr<const glaze::Image> category_image(std::string_view name, glaze::Hsla colour);
bool has_category(std::string_view name);
glaze::Img category_svg(std::string_view name, glaze::Hsla colour);

}  // namespace halvo::icons
