#pragma once
// The layout engine's own style: every length in the engine's units (the window hands it device
// pixels), percentages as fractions, and the enumerations of block, flex and grid layout. Sizes
// are border-box sizes: they include padding and border.

#include <cstdint>
#include <optional>

namespace glaze::layout {

struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent } kind = Kind::Length;
  float value = 0;

  static Dimension auto_() { return {Kind::Auto, 0}; }
  static Dimension length(float v) { return {Kind::Length, v}; }
  static Dimension percent(float fraction) { return {Kind::Percent, fraction}; }
  bool is_auto() const { return kind == Kind::Auto; }
  // Auto, or a percentage without a reference, give nothing.
  std::optional<float> resolve(std::optional<float> reference) const {
    if (kind == Kind::Length) return value;
    if (kind == Kind::Percent && reference) return value * *reference;
    return std::nullopt;
  }
  // As `resolve`, with unresolvable values as 0.
  float resolve_or_zero(std::optional<float> reference) const { return resolve(reference).value_or(0.0f); }
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

template <typename T>
struct Rect {
  T top{}, right{}, bottom{}, left{};
  static Rect all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

template <typename T>
struct Pair {
  T width{}, height{};
  friend bool operator==(const Pair&, const Pair&) = default;
};

enum class Display : std::uint8_t { Block, Flex, Grid, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class AlignContent : std::uint8_t {
  Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround
};
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };

struct GridPlacement {
  enum class Kind : std::uint8_t { Auto, Line, Span } kind = Kind::Auto;
  std::int16_t value = 0;  // the line number, or the span count
  static GridPlacement line(std::int16_t l) { return {Kind::Line, l}; }
  static GridPlacement span(std::int16_t n) { return {Kind::Span, n}; }
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

struct GridLine {
  GridPlacement start, end;
  friend bool operator==(const GridLine&, const GridLine&) = default;
};

struct Style {
  Display display = Display::Flex;
  Position position = Position::Relative;
  Pair<Overflow> overflow{Overflow::Visible, Overflow::Visible};  // x, y
  float scrollbar_width = 0;
  Rect<Dimension> inset = Rect<Dimension>::all(Dimension::auto_());
  Pair<Dimension> size{Dimension::auto_(), Dimension::auto_()};
  Pair<Dimension> min_size{Dimension::auto_(), Dimension::auto_()};
  Pair<Dimension> max_size{Dimension::auto_(), Dimension::auto_()};
  std::optional<float> aspect_ratio;  // width / height
  Rect<Dimension> margin;
  Rect<Dimension> padding;  // never auto
  Rect<Dimension> border;   // never auto
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  Pair<Dimension> gap;  // width: between columns, height: between rows
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Dimension flex_basis = Dimension::auto_();
  float flex_grow = 0;
  float flex_shrink = 1;
  // Templates of n tracks of minmax(0, 1fr); 0 leaves the explicit grid empty in that axis.
  std::uint16_t grid_template_columns = 0;
  std::uint16_t grid_template_rows = 0;
  GridLine grid_row;
  GridLine grid_column;
};

}  // namespace glaze::layout
