#pragma once
// The rounded row a mode's composer sits in when a panel draws the composer inside itself.

#include <cstdint>
#include <utility>

#include "glaze/elements/div.h"
#include "ui/theme/theme.h"

namespace halvo::workspace {

// `row` carries the caller's width or margins; the pill gives it the composer bar's height,
// padding, corners and colours.
inline glaze::Div composer_pill(glaze::Div row, glaze::AnyElement composer, bool dark, std::uint8_t palette) {
  return std::move(row)
      .h(glaze::Length::px(36))
      .flex_row()
      .items_center()
      .p(glaze::DefiniteLength::px(8))
      .rounded(glaze::AbsoluteLength::px(theme::shape_pick(18, 2)))
      .bg(theme::surface(dark, palette))
      .text_color(theme::text(dark))
      .child(std::move(composer));
}

}  // namespace halvo::workspace
