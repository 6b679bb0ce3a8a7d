#pragma once
// Box helpers the chat view's elements share: padding given side by side, and horizontal
// scrolling.
//
//   auto notice = chat_view::pad(glaze::div(), 4, 16, 4, 16);

#include "glaze/elements/div.h"

namespace halvo::ui::chat_view {

// Each keeps the element's type: a div with its id stays one.
// Padding in logical pixels, in the order top, right, bottom, left.
template <typename Element>
Element pad(Element element, float top, float right, float bottom, float left) {
  auto& padding = element.base_style().padding;
  padding.top = glaze::DefiniteLength::px(top);
  padding.right = glaze::DefiniteLength::px(right);
  padding.bottom = glaze::DefiniteLength::px(bottom);
  padding.left = glaze::DefiniteLength::px(left);
  return element;
}

template <typename Element>
Element scroll_x(Element element) {
  element.base_style().overflow.x = glaze::Overflow::Scroll;
  return element;
}

}  // namespace halvo::ui::chat_view
