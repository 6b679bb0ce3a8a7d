/*
 * A mixin that gives an element class its chainable style builders through the curiously recurring
 * template pattern. The element derives from Styled<Self> and supplies base_style(); every setter
 * passes a small lambda to set(), which applies it to that refinement and hands the same element
 * back as an rvalue. Setters just overwrite fields, so the last call in a chain wins, and nothing
 * is resolved to pixels here. List::resolved_style shows the other end, where the refinement is
 * laid over the element's defaults.
 */
#pragma once
// Style setters shared by elements: each writes fields of the element's base
// `StyleRefinement` and returns the element, so builders chain.

#include <utility>

#include "glaze/window/style.h"

namespace glaze {

// Self must be the deriving class, since the cast below is unchecked, and its base_style() must be
// public and return a reference to stored data; a copy would swallow the writes.
template <typename Self>
class Styled {
 public:
  // Works on a named element, unlike the setters, which are rvalue-qualified and need std::move on
  // a variable.
  StyleRefinement& style() { return static_cast<Self&>(*this).base_style(); }

  // display and visibility
  Self&& block() && { return set([](auto& s) { s.display = Display::Block; }); }
  Self&& flex() && { return set([](auto& s) { s.display = Display::Flex; }); }
  Self&& grid() && { return set([](auto& s) { s.display = Display::Grid; }); }
  // Writes display, so a later flex() or grid() undoes it; invisible() writes a separate field and
  // is not affected by them.
  Self&& hidden() && { return set([](auto& s) { s.display = Display::None; }); }
  Self&& invisible() && { return set([](auto& s) { s.visibility = Visibility::Hidden; }); }
  // overflow
  Self&& overflow_hidden() && {
    return set([](auto& s) { s.overflow.x = s.overflow.y = Overflow::Hidden; });
  }
  // position and inset
  Self&& relative() && { return set([](auto& s) { s.position = Position::Relative; }); }
  Self&& absolute() && { return set([](auto& s) { s.position = Position::Absolute; }); }
  // Capturing the parameter by reference is enough here and below, because set() runs the lambda
  // before the setter returns.
  Self&& top(Length l) && { return set([&](auto& s) { s.inset.top = l; }); }
  Self&& left(Length l) && { return set([&](auto& s) { s.inset.left = l; }); }
  Self&& right(Length l) && { return set([&](auto& s) { s.inset.right = l; }); }
  Self&& bottom(Length l) && { return set([&](auto& s) { s.inset.bottom = l; }); }
  // sizes
  Self&& w(Length l) && { return set([&](auto& s) { s.size.width = l; }); }
  Self&& h(Length l) && { return set([&](auto& s) { s.size.height = l; }); }
  // Writes both sides, so order matters: size(10) followed by w(20) gives 20 by 10, while the
  // reverse gives 10 by 10.
  Self&& size(Length l) && { return set([&](auto& s) { s.size.width = s.size.height = l; }); }
  Self&& size_full() && { return set([](auto& s) { s.size.width = s.size.height = Length::full(); }); }
  Self&& min_w(Length l) && { return set([&](auto& s) { s.min_size.width = l; }); }
  Self&& min_h(Length l) && { return set([&](auto& s) { s.min_size.height = l; }); }
  Self&& max_w(Length l) && { return set([&](auto& s) { s.max_size.width = l; }); }
  Self&& max_h(Length l) && { return set([&](auto& s) { s.max_size.height = l; }); }
  // spacing
  Self&& p(DefiniteLength l) && {
    return set([&](auto& s) { s.padding.top = s.padding.right = s.padding.bottom = s.padding.left = l; });
  }
  // Must come after p() to have an effect, since p() writes the left side too.
  Self&& pl(DefiniteLength l) && { return set([&](auto& s) { s.padding.left = l; }); }
  Self&& m(Length l) && {
    return set([&](auto& s) { s.margin.top = s.margin.right = s.margin.bottom = s.margin.left = l; });
  }
  Self&& gap(DefiniteLength l) && { return set([&](auto& s) { s.gap.width = s.gap.height = l; }); }
  // flex and grid
  Self&& flex_row() && { return set([](auto& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Row; }); }
  Self&& flex_col() && {
    // Also turns on flex display, so no separate flex() is needed.
    return set([](auto& s) { s.display = Display::Flex, s.flex_direction = FlexDirection::Column; });
  }
  Self&& flex_wrap() && { return set([](auto& s) { s.flex_wrap = FlexWrap::Wrap; }); }
  Self&& flex_grow(float g = 1) && { return set([&](auto& s) { s.flex_grow = g; }); }
  // Passing 0 keeps an item at its full size when its row or column is too small for it.
  Self&& flex_shrink(float f = 1) && { return set([&](auto& s) { s.flex_shrink = f; }); }
  Self&& flex_basis(Length l) && { return set([&](auto& s) { s.flex_basis = l; }); }
  Self&& items_center() && { return set([](auto& s) { s.align_items = AlignItems::Center; }); }
  Self&& justify_center() && { return set([](auto& s) { s.justify_content = AlignContent::Center; }); }
  Self&& justify_between() && { return set([](auto& s) { s.justify_content = AlignContent::SpaceBetween; }); }
  Self&& justify_around() && { return set([](auto& s) { s.justify_content = AlignContent::SpaceAround; }); }
  Self&& grid_cols(std::uint16_t n) && { return set([&](auto& s) { s.grid_cols = n; }); }
  Self&& grid_rows(std::uint16_t n) && { return set([&](auto& s) { s.grid_rows = n; }); }
  Self&& aspect_ratio(float r) && { return set([&](auto& s) { s.aspect_ratio = r; }); }
  // borders and corners
  Self&& border_1() && {
    return set([](auto& s) {
      // Sets widths only; the colour comes from border_color().
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left =
          AbsoluteLength::px(1);
    });
  }
  Self&& border_color(Hsla c) && { return set([&](auto& s) { s.border_color = c; }); }
  Self&& rounded(AbsoluteLength r) && {
    return set([&](auto& s) {
      s.corner_radii.top_left = s.corner_radii.top_right = s.corner_radii.bottom_right = s.corner_radii.bottom_left = r;
    });
  }
  // paint
  Self&& bg(Hsla c) && { return set([&](auto& s) { s.background = Fill{solid_background(c)}; }); }
  // Converts and forwards to the Hsla overload, so the style holds a single colour form.
  Self&& bg(Rgba c) && { return std::move(*this).bg(to_hsla(c)); }
  // Replaces the whole list of shadows instead of adding to it. The vector is moved out of the
  // by-value parameter.
  Self&& shadow(std::vector<BoxShadow> shadows) && { return set([&](auto& s) { s.box_shadow = std::move(shadows); }); }
  Self&& opacity(float o) && { return set([&](auto& s) { s.opacity = o; }); }
  Self&& cursor(CursorStyle c) && { return set([&](auto& s) { s.mouse_cursor = c; }); }
  // text
  Self&& text_color(Hsla c) && { return set([&](auto& s) { s.text_style().color = c; }); }
  // Text setters write to the nested text refinement, the part that List::request_layout passes on
  // to the window for its items.
  Self&& text_size(AbsoluteLength size) && { return set([&](auto& s) { s.text_style().font_size = size; }); }
  // Relative to the root font size: 14 pixels when a rem is 16.
  Self&& text_sm() && { return std::move(*this).text_size(AbsoluteLength::rems(0.875f)); }

 private:
  // Returns a reference to the same object, not a new element. When the chain began with a
  // temporary, that object dies at the end of the full expression, so the result has to be moved
  // into a value, as in `Div leaf = div().w(...)`, and not bound to a reference.
  template <typename F>
  Self&& set(F&& f) {
    f(style());
    return std::move(static_cast<Self&>(*this));
  }
};

}  // namespace glaze
