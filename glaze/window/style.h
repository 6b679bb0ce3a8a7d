/*
 * Pairs each record of concrete values with a refinement whose fields can each be left unset.
 * `Style` starts from its member defaults and `refine` copies in what a refinement sets, while
 * `TextStyle` takes text refinements the same way. The two meet in `Style::text`, which stays a
 * refinement, so it can be laid over a full `TextStyle` by `TextStyle::refine`.
 */
#pragma once
// Element styles (`Style`), their all-optional refinements (`StyleRefinement`) and the text
// styles (`TextStyle`, `TextStyleRefinement`). An element resolves its style by refining the
// default `Style` with its refinements in order; later ones win field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/boxed_optional.h"
#include "glaze/window/length.h"
#include "glaze/window/style_types.h"

namespace glaze {

// Mirrors `TextStyle` field for field; a field added there also needs a member here and a line in
// `TextStyle::refine`, and leaving that line out still compiles while the setting has no effect.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<SharedString> font_family;
  std::optional<FontFeatures> font_features;
  std::optional<FontFallbacks> font_fallbacks;
  std::optional<AbsoluteLength> font_size;
  std::optional<DefiniteLength> line_height;
  std::optional<FontWeight> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<Hsla> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> text_overflow;
  std::optional<TextAlign> text_align;
  std::optional<std::size_t> line_clamp;

  bool is_empty() const;
  friend bool operator==(const TextStyleRefinement&, const TextStyleRefinement&) = default;
};

inline constexpr float kDefaultLineHeightFraction = 1.618034f;
inline constexpr const char* kDefaultFontFamily = ".SystemUIFont";

struct TextStyle {
  Hsla color = black();
  // The literal lives as long as the program, which is what `from_static` asks for.
  SharedString font_family = SharedString::from_static(kDefaultFontFamily);
  FontFeatures font_features;
  std::optional<FontFallbacks> font_fallbacks;
  AbsoluteLength font_size = AbsoluteLength::rems(1);
  DefiniteLength line_height = DefiniteLength::relative(kDefaultLineHeightFraction);
  FontWeight font_weight = 400;
  FontStyle font_style = FontStyle::Normal;
  std::optional<Hsla> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  WhiteSpace white_space = WhiteSpace::Normal;
  std::optional<TextOverflow> text_overflow;
  TextAlign text_align = TextAlign::Left;
  std::optional<std::size_t> line_clamp;

  void refine(const TextStyleRefinement& refinement);
  Pixels font_size_pixels(Pixels rem_size) const { return font_size.to_pixels(rem_size); }
  // The font size is resolved first, since a relative line height is a fraction of it: a 16 pixel
  // font with the default fraction gives about 25.9 pixels.
  Pixels line_height_pixels(Pixels rem_size) const {
    return line_height.to_pixels(font_size_pixels(rem_size), rem_size);
  }
  // Size and line height are left out, so text styles that differ only in these yield equal fonts.
  Font font() const { return Font{font_family, font_features, font_fallbacks, font_weight, font_style}; }
};

struct Style {
  Display display = Display::Block;
  Visibility visibility = Visibility::Visible;
  Point<Overflow> overflow{Overflow::Visible, Overflow::Visible};
  AbsoluteLength scrollbar_width;
  bool allow_concurrent_scroll = false;
  bool restrict_scroll_to_axis = false;
  Position position = Position::Relative;
  Edges<Length> inset = Edges<Length>::all(Length::auto_());
  Size<Length> size{Length::auto_(), Length::auto_()};
  Size<Length> min_size{Length::auto_(), Length::auto_()};
  Size<Length> max_size{Length::auto_(), Length::auto_()};
  std::optional<float> aspect_ratio;
  Edges<Length> margin;
  Edges<DefiniteLength> padding;
  Edges<AbsoluteLength> border_widths;
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  Size<DefiniteLength> gap;
  // The flex defaults are the CSS ones: a single row whose items don't grow into spare room but
  // can shrink when it is short.
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Length flex_basis = Length::auto_();
  float flex_grow = 0;
  float flex_shrink = 1;
  std::optional<Fill> background;
  std::optional<Hsla> border_color;
  BorderStyle border_style = BorderStyle::Solid;
  Corners<AbsoluteLength> corner_radii;
  std::vector<BoxShadow> box_shadow;
  // Unset fields here mean the element says nothing about them, which a full `TextStyle` could not
  // express.
  TextStyleRefinement text;
  std::optional<CursorStyle> mouse_cursor;
  std::optional<float> opacity;
  std::optional<std::uint16_t> grid_cols;
  std::optional<std::uint16_t> grid_rows;
  std::optional<GridLocation> grid_location;

  // `struct` declares the type here, as its definition comes only further down.
  void refine(const struct StyleRefinement& refinement);
};

// Where an element's resolved style stands in its window's pool for one frame.
struct StyleSlot {
  // Has meaning only together with `frame`: 0 can be a real index, so the generation and not the
  // index marks an empty slot.
  std::uint32_t index = 0;
  std::uint64_t frame = 0;  // the frame's generation; 0: none
};

// A field added here takes effect only through its own line in `Style::refine`, and shows up in
// `to_string` only through another; the compiler reports neither omission.
struct StyleRefinement {
  std::optional<Display> display;
  std::optional<Visibility> visibility;
  PointRefinement<Overflow> overflow;
  std::optional<AbsoluteLength> scrollbar_width;
  std::optional<bool> allow_concurrent_scroll;
  std::optional<bool> restrict_scroll_to_axis;
  std::optional<Position> position;
  EdgesRefinement<Length> inset;
  SizeRefinement<Length> size;
  SizeRefinement<Length> min_size;
  SizeRefinement<Length> max_size;
  std::optional<float> aspect_ratio;
  EdgesRefinement<Length> margin;
  EdgesRefinement<DefiniteLength> padding;
  EdgesRefinement<AbsoluteLength> border_widths;
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  SizeRefinement<DefiniteLength> gap;
  std::optional<FlexDirection> flex_direction;
  std::optional<FlexWrap> flex_wrap;
  std::optional<Length> flex_basis;
  std::optional<float> flex_grow;
  std::optional<float> flex_shrink;
  std::optional<Fill> background;
  std::optional<Hsla> border_color;
  std::optional<BorderStyle> border_style;
  CornersRefinement<AbsoluteLength> corner_radii;
  // The two parts that are not plain values sit behind a pointer: the rest of the record is then
  // built, moved and destroyed as plain bytes, and an element that sets neither pays no more.
  BoxedOptional<std::vector<BoxShadow>> box_shadow;
  BoxedOptional<TextStyleRefinement> text;
  std::optional<CursorStyle> mouse_cursor;
  std::optional<float> opacity;
  std::optional<std::uint16_t> grid_cols;
  std::optional<std::uint16_t> grid_rows;
  std::optional<GridLocation> grid_location;

  // The text refinement, created unset on first use.
  TextStyleRefinement& text_style() {
    // Guarded because `emplace` would replace the text fields set through an earlier call.
    if (!text) text.emplace();
    return *text;
  }
  // "StyleRefinement { field, ... }": the names of the set fields in order.
  std::string to_string() const;
  // Unset and set-to-default differ: a `flex_grow` of 0 is not equal to an unset one, though both
  // refine a default `Style` to the same result.
  friend bool operator==(const StyleRefinement&, const StyleRefinement&) = default;
};

}  // namespace glaze
