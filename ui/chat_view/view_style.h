#pragma once
// Box helpers the chat view's elements share: padding given side by side, and horizontal
// scrolling.
//
//   auto notice = chat_view::pad(glaze::div(), 4, 16, 4, 16);

#include "glaze/elements/div.h"

namespace halvo::ui::chat_view {

// Padding in logical pixels, in the order top, right, bottom, left.
inline glaze::Div pad(glaze::Div element, float top, float right, float bottom, float left) {
  auto& padding = element.base_style().padding;
  padding.top = glaze::DefiniteLength::px(top);
  padding.right = glaze::DefiniteLength::px(right);
  padding.bottom = glaze::DefiniteLength::px(bottom);
  padding.left = glaze::DefiniteLength::px(left);
  return element;
}

inline glaze::Div scroll_x(glaze::Div element) {
  element.base_style().overflow.x = glaze::Overflow::Scroll;
  return element;
}

}  // namespace halvo::ui::chat_view
