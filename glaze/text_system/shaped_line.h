#pragma once
// Laid-out lines that text views keep and paint: `ShapedLine` (one line, no wrapping) and
// `WrappedLine` (a line with its wrap boundaries). Painting goes through `TextPaintTarget`, which
// the window implements.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/text_types.h"
#include "glaze/window/shared_string.h"
#include "glaze/window/style_types.h"

namespace glaze {

class TextSystem;

// What painting a line needs from the window it is painted into.
class TextPaintTarget {
 public:
  virtual ~TextPaintTarget() = default;
  virtual TextSystem& text_system() = 0;
  virtual float scale_factor() const = 0;
  virtual Bounds<float> content_mask() const = 0;
  // Runs `paint` with a layer of `bounds` open.
  virtual void paint_layer(const Bounds<float>& bounds, const std::function<void()>& paint) = 0;
  virtual halvo::Status paint_glyph(Point<float> origin, FontId font, GlyphId glyph, float font_size, Hsla color) = 0;
  virtual halvo::Status paint_emoji(Point<float> origin, FontId font, GlyphId glyph, float font_size) = 0;
  virtual void paint_underline(Point<float> origin, float width, const UnderlineStyle& style) = 0;
  virtual void paint_strikethrough(Point<float> origin, float width, const StrikethroughStyle& style) = 0;
  virtual void paint_quad(const Bounds<float>& bounds, Hsla color) = 0;
};

struct ShapedLine {
  std::shared_ptr<const LineLayout> layout;
  SharedString text;
  std::vector<DecorationRun> decoration_runs;

  std::size_t len() const { return layout ? layout->len : 0; }
  float width() const { return layout ? layout->width : 0; }
  halvo::Status paint(Point<float> origin, float line_height, TextPaintTarget& target) const;
};

struct WrappedLine {
  std::shared_ptr<const WrappedLineLayout> layout;
  std::vector<DecorationRun> decoration_runs;
  SharedString text;

  std::size_t len() const { return layout ? layout->unwrapped->len : 0; }
  float width() const { return layout ? layout->width() : 0; }
  Size<float> size(float line_height) const { return layout->size(line_height); }
  halvo::Status paint(Point<float> origin, float line_height, TextAlign align, std::optional<float> align_width,
                      TextPaintTarget& target) const;
  // One quad per stretch of constant background colour, one line height tall, laid out as
  // `paint` lays out the glyphs.
  void paint_background(Point<float> origin, float line_height, TextAlign align, std::optional<float> align_width,
                        TextPaintTarget& target) const;
};

// The x where a visual line starts for the alignment.
float aligned_line_x(TextAlign align, float origin_x, float align_width, float line_width);

// The sub-pixel variant of a glyph at `x` device pixels.
std::uint8_t subpixel_variant(float device_x);

}  // namespace glaze
