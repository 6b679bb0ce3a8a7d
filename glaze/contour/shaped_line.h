#pragma once
// A shaped line of text and the two operations painting code needs of it. The layout records
// stand in for the text system's own until the window layer owns them; the line painting
// itself is the window's, reached through `LinePainter`.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/colour.h"
#include "glaze/contour/geometry.h"

namespace glaze::painting {

using contour::Point;

struct ShapedGlyph {
  Point position;          // logical pixels from the line's origin
  std::size_t index = 0;   // byte index of the text where the glyph starts
};

struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;
};

struct ShapedLineLayout {
  std::vector<ShapedRun> runs;
  float width = 0;

  // The x of the first glyph at or after `index`; the line's width when there is none.
  static float x_at_index(const ShapedLineLayout& layout, std::size_t index);
};

struct DecorationRun {
  std::size_t length = 0;
  Rgba color;
  std::optional<Rgba> background;
  bool underline = false;
  bool strikethrough = false;
};

struct WrapBoundary {
  std::size_t run_index = 0;
  std::size_t glyph_index = 0;
};

// The window's line painting.
class LinePainter {
 public:
  virtual ~LinePainter() = default;
  virtual halvo::Status paint_line(const ShapedLineLayout& layout, Point origin, float line_height,
                                   std::uint8_t alignment, std::optional<float> alignment_width,
                                   const std::vector<DecorationRun>& decorations,
                                   const std::vector<WrapBoundary>& wrap_boundaries) = 0;
};

struct ShapedLine {
  std::shared_ptr<const ShapedLineLayout> layout;
  std::string text;
  std::vector<DecorationRun> decoration_runs;

  // Paints with the default alignment, no alignment width and no wrap boundaries.
  static halvo::Status paint(const ShapedLine& line, Point origin, float line_height, LinePainter& window);
};

}  // namespace glaze::painting
