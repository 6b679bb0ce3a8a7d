#pragma once
// The line icons of the music views: the workspace's icon set where it has the name, the
// player's own (skip, shuffle, repeat, volume, the music list) otherwise, drawn in one of two
// fixed colours so that a control never depends on a font carrying a symbol.
//
//   auto next = music::icon("skip-forward", 20, /*dark=*/false, /*muted=*/!available);

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/elements/image_element.h"

namespace halvo::ui::music {

// Whether `name` is one of the music icons (an unknown name draws the fallback's three dots).
bool has_icon(std::string_view name);
// The icon a control's glyph stands for: the glyphs of the transport, tray and menu, or an
// icon name itself (the header's buttons name theirs); none for a glyph drawn as text.
std::optional<std::string_view> icon_for_glyph(std::string_view glyph);
// The SVG text of the icon with every "currentColor" replaced by #202126 (dark) or #f0f0f2.
std::string icon_svg(std::string_view name, bool dark);
// The shared image of one name and colour, made once per process.
std::shared_ptr<const glaze::Image> icon_image(std::string_view name, bool dark);
// The icon as a `size` × `size` element, at opacity 0.35 when muted.
glaze::Img icon(std::string_view name, float size, bool dark, bool muted);

}  // namespace halvo::ui::music
