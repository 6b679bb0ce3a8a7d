#pragma once
// The records of the text system: font and glyph identities, metrics, styled runs and laid-out
// lines. Lengths are logical pixels (32-bit floats) unless a field says font units or device
// pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/platform/geometry.h"
#include "glaze/window/atlas.h"
#include "glaze/window/color.h"
#include "glaze/window/style_types.h"

namespace glaze {

struct FontId {
  std::uint64_t value = 0;
  friend bool operator==(const FontId&, const FontId&) = default;
  friend auto operator<=>(const FontId&, const FontId&) = default;
};

using GlyphId = std::uint32_t;

// All in font units; `descent` is positive below the baseline.
struct FontMetrics {
  std::uint32_t units_per_em = 0;
  float ascent = 0;
  float descent = 0;
  float line_gap = 0;
  float underline_position = 0;
  float underline_thickness = 0;
  float cap_height = 0;
  float x_height = 0;
  Bounds<float> bounding_box;
  friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// Sub-pixel glyph positions are quantised to this many variants per device pixel on x.
inline constexpr int kSubpixelVariantsX = 4;
inline constexpr int kSubpixelVariantsY = 1;

// `RenderGlyphParams` (the key of one rasterised glyph) is the atlas's glyph key; its font id
// is a `FontId` value.
inline FontId font_of(const RenderGlyphParams& params) { return FontId{params.font_id}; }

struct TextRun {
  std::size_t len = 0;
  Font font;
  Hsla color;
  std::optional<Hsla> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A text run without its font: what the painting of a line needs.
struct DecorationRun {
  std::uint32_t len = 0;
  Hsla color;
  std::optional<Hsla> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  friend bool operator==(const DecorationRun&, const DecorationRun&) = default;
};

struct FontRun {
  std::size_t len = 0;
  FontId font_id;
  friend bool operator==(const FontRun&, const FontRun&) = default;
};

struct ShapedGlyph {
  GlyphId id = 0;
  Point<float> position;
  std::size_t index = 0;  // byte index of the glyph's first character in the line
  bool is_emoji = false;
};

struct ShapedRun {
  FontId font_id;
  std::vector<ShapedGlyph> glyphs;  // visual order
};

struct LineLayout {
  float font_size = 0;
  float width = 0;
  float ascent = 0;
  float descent = 0;
  std::vector<ShapedRun> runs;
  std::size_t len = 0;

  // None at or beyond the width; else the index of the last glyph at or before x (0 when none).
  std::optional<std::size_t> index_for_x(float x) const;
  // The index of the glyph boundary nearest to x.
  std::size_t closest_index_for_x(float x) const;
  // The x of the glyph at `index`, or the width when no glyph starts there or later.
  float x_for_index(std::size_t index) const;
  // Whether the glyphs, run by run, never step back in the text: no right-to-left reordering.
  bool glyphs_in_text_order() const;
};

struct WrapBoundary {
  std::size_t run_ix = 0;
  std::size_t glyph_ix = 0;
  friend bool operator==(const WrapBoundary&, const WrapBoundary&) = default;
  friend auto operator<=>(const WrapBoundary&, const WrapBoundary&) = default;
};

// A byte index under a point, or the nearest one when the point lies outside the text.
struct TextIndex {
  std::size_t index = 0;
  bool outside = false;
  friend bool operator==(const TextIndex&, const TextIndex&) = default;
};

struct WrappedLineLayout {
  std::shared_ptr<const LineLayout> unwrapped;
  std::vector<WrapBoundary> wrap_boundaries;
  std::optional<float> wrap_width;

  Size<float> size(float line_height) const;
  float width() const;
  TextIndex index_for_position(Point<float> position, float line_height) const;
};

}  // namespace glaze

template <>
struct std::hash<glaze::FontId> {
  std::size_t operator()(const glaze::FontId& id) const noexcept { return std::hash<std::uint64_t>()(id.value); }
};
