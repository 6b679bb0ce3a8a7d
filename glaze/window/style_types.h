/*
 * Supplies the value types that styles, refinements and fonts are built from. The records compare
 * member by member, so the equality of a whole refinement or font rests on the equality defined
 * here; the two font lists define their own, because they are held through shared pointers whose
 * plain comparison would look at addresses. The refinement templates split a geometry record into
 * optional components, so that one can be set without the others.
 */
#pragma once
// The enumerations and small records that styles are made of.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glaze/platform/keyboard.h"
#include "glaze/window/color.h"
#include "glaze/window/geometry.h"
#include "glaze/window/shared_string.h"

namespace glaze {

enum class Display : std::uint8_t { Block, Flex, Grid, None };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class Position : std::uint8_t { Relative, Absolute };
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
using AlignSelf = AlignItems;
enum class AlignContent : std::uint8_t {
  Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround
};
using JustifyContent = AlignContent;
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
enum class BorderStyle : std::uint8_t { Solid, Dashed };
enum class WhiteSpace : std::uint8_t { Normal, Nowrap };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

// `kind` decides which number counts. The factories leave the other at 0, so that member-wise
// equality doesn't tell apart placements that mean the same: `at(-1)` is {Line, -1, 0} and
// `spanning(2)` is {Span, 0, 2}.
struct GridPlacement {
  enum class Kind : std::uint8_t { Line, Span, Auto } kind = Kind::Auto;
  std::int16_t line = 0;   // Line: a grid line number (negative counts from the end)
  std::uint16_t span = 0;  // Span: a count of tracks
  static GridPlacement at(std::int16_t l) { return {Kind::Line, l, 0}; }
  static GridPlacement spanning(std::uint16_t n) { return {Kind::Span, 0, n}; }
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

struct GridRange {
  GridPlacement start;
  GridPlacement end;
  friend bool operator==(const GridRange&, const GridRange&) = default;
};

struct GridLocation {
  GridRange row;
  GridRange column;
  friend bool operator==(const GridLocation&, const GridLocation&) = default;
};

struct TextOverflow {
  SharedString truncate_suffix;  // "Truncate" with this suffix
  friend bool operator==(const TextOverflow&, const TextOverflow&) = default;
};

struct BoxShadow {
  Hsla color;
  Point<float> offset;
  Pixels blur_radius = 0;
  Pixels spread_radius = 0;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

struct UnderlineStyle {
  Pixels thickness = 0;
  std::optional<Hsla> color;
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  Pixels thickness = 0;
  std::optional<Hsla> color;
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

using FontWeight = float;  // 400 is normal

// Shared lists: equal when they are the same list or hold equal entries.
struct FontFeatures {
  std::shared_ptr<const std::vector<std::pair<std::string, std::uint32_t>>> tags;
  friend bool operator==(const FontFeatures& a, const FontFeatures& b) {
    // Covers two null lists as well, so from here on at most one side is null.
    if (a.tags == b.tags) return true;
    // A null list and an empty one count as equal: the null side passes and the other has to be
    // empty.
    if (!a.tags || !b.tags) return (a.tags ? a.tags->empty() : true) && (b.tags ? b.tags->empty() : true);
    // Order counts: the same tags listed in another order are unequal.
    return *a.tags == *b.tags;
  }
};

struct FontFallbacks {
  std::shared_ptr<const std::vector<std::string>> families;
  friend bool operator==(const FontFallbacks& a, const FontFallbacks& b) {
    if (a.families == b.families) return true;
    // Unlike in `FontFeatures`, a null list isn't equal to an empty one.
    if (!a.families || !b.families) return false;
    return *a.families == *b.families;
  }
};

struct Font {
  SharedString family;
  FontFeatures features;
  // Absent, null and empty fallbacks are three different values to the equality below.
  std::optional<FontFallbacks> fallbacks;
  FontWeight weight = 400;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

// The one kind of fill: a colour given by a background.
struct Fill {
  Background color;
  friend bool operator==(const Fill&, const Fill&) = default;
};

// Refinement forms of the geometry records: every component separately optional.
template <typename T>
struct PointRefinement {
  // An optional whole point would force both axes to be set; with separate ones `x` alone can
  // change and `y` keeps its earlier value.
  std::optional<T> x, y;
  friend bool operator==(const PointRefinement&, const PointRefinement&) = default;
};
template <typename T>
struct SizeRefinement {
  std::optional<T> width, height;
  friend bool operator==(const SizeRefinement&, const SizeRefinement&) = default;
};
template <typename T>
struct EdgesRefinement {
  // Equality is per component: a refinement with only `top` set to 0 differs from one with nothing
  // set.
  std::optional<T> top, right, bottom, left;
  friend bool operator==(const EdgesRefinement&, const EdgesRefinement&) = default;
};
template <typename T>
struct CornersRefinement {
  std::optional<T> top_left, top_right, bottom_right, bottom_left;
  friend bool operator==(const CornersRefinement&, const CornersRefinement&) = default;
};

}  // namespace glaze
