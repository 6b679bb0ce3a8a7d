#pragma once
// Small element builders and colours the Files panel's views share: a refined div, a message
// block, the raised surface, a chip and a toggle button of the footer.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/window/color.h"
#include "ui/files/file_labels.h"
#include "ui/theme/theme.h"

namespace halvo::ui::files {

// The details' tag field and its Add tag button as assistive technology names them; the button's
// press comes back through the shell router as this control.
inline constexpr std::string_view kTagFieldIdentity = "files.metadata.tag";
inline constexpr std::string_view kAddTagControl = "files-details-tag-add";

}  // namespace halvo::ui::files

namespace halvo::ui::files::view_parts {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// Each keeps the element's type: a div with its id stays one.
template <typename Element>
Element refine(Element element, const std::function<void(glaze::StyleRefinement&)>& change) {
  change(element.base_style());
  return element;
}

template <typename Element>
Element padded(Element element, float horizontal, float vertical) {
  return refine(std::move(element), [&](glaze::StyleRefinement& s) {
    s.padding.left = s.padding.right = DefiniteLength::px(horizontal);
    s.padding.top = s.padding.bottom = DefiniteLength::px(vertical);
  });
}

// One line, cut with "…" when it does not fit.
inline glaze::Div one_line(glaze::Div element) {
  return refine(std::move(element), [](glaze::StyleRefinement& s) {
    s.text_style().white_space = glaze::WhiteSpace::Nowrap;
    s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
  });
}

template <typename Element>
Element weight(Element element, float w) {
  return refine(std::move(element), [w](glaze::StyleRefinement& s) { s.text_style().font_weight = glaze::FontWeight(w); });
}

inline glaze::Div text(std::string_view value) { return glaze::div().child(glaze::SharedString(std::string(value))); }

inline glaze::Div message_block(std::string_view value, float padding, glaze::Hsla colour) {
  return glaze::div().p(DefiniteLength::px(padding)).text_color(colour).child(glaze::SharedString(std::string(value)));
}

// Floating menus and raised rows: the surface on the grey palettes, the tinted base lightened
// 6 % towards white on the others.
inline glaze::Hsla raised_surface(bool dark, std::uint8_t palette) {
  if (palette < 2) return theme::surface(dark, palette);
  const auto base = theme::palette_base(palette);
  auto lift = [](double c) { return static_cast<float>(c + (1.0 - c) * 0.06); };
  return glaze::to_hsla(glaze::Rgba{lift(base[0]), lift(base[1]), lift(base[2]), 1.0f});
}

inline glaze::Hsla muted_icon(bool dark, std::uint8_t palette) { return theme::muted_text(dark, palette); }
// The 11-pixel captions drawn on the panel's base: on the light grey palettes the muted grey's
// smoothed edges fall below text contrast on that ground, so a darker grey stands in.
inline glaze::Hsla caption_text(bool dark, std::uint8_t palette) {
  if (!dark && palette < 2) return theme::grey(0.33f, 1);
  return muted_icon(dark, palette);
}
// The kind's glyph colour: its own for every kind but File, which takes the muted icon colour.
inline glaze::Hsla kind_glyph_colour(FileKind kind, bool dark, std::uint8_t palette) {
  if (auto colour = kind_colour(kind)) return glaze::to_hsla(glaze::rgb(*colour));
  return muted_icon(dark, palette);
}
// The kind's text glyph at `size` pixels in its colour.
inline glaze::Div kind_glyph(FileKind kind, bool dark, std::uint8_t palette, float size) {
  return glaze::div()
      .text_size(AbsoluteLength::px(size))
      .text_color(kind_glyph_colour(kind, dark, palette))
      .child(glaze::SharedString(std::string(kind_glyph_text(kind))));
}
// The selected row of the active column: the deep terracotta, which white text reads on at
// more than 4.5:1 (the bright one gives under 3:1).
inline glaze::Hsla selected_fill() { return glaze::to_hsla(glaze::rgb(theme::kDeepTerracotta)); }
inline glaze::Hsla base_colour(bool dark, std::uint8_t palette) { return theme::surface(dark, palette); }
inline glaze::Hsla white() { return glaze::to_hsla(glaze::rgb(0xFFFFFF)); }

// The footer's chip and toggle look: rounded, outlined in the overlay, the active one raised.
inline glaze::Stateful<glaze::Div> control_box(std::string id, bool active, bool dark, std::uint8_t palette) {
  auto box = glaze::div()
                 .id(glaze::ElementId::name(std::move(id)))
                 .h(Length::px(26))
                 .flex_shrink(0)
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .gap(DefiniteLength::px(6))
                 .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                 .border_color(theme::overlay(dark))
                 .cursor(glaze::CursorStyle::PointingHand);
  box = refine(std::move(box), [](glaze::StyleRefinement& s) {
    s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
    s.padding.left = s.padding.right = DefiniteLength::px(8);
  });
  if (active) (void)std::move(box).bg(raised_surface(dark, palette));
  return box;
}

}  // namespace halvo::ui::files::view_parts
