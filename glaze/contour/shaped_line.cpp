/*
 * Finds glyph positions in a shaped line and passes its painting on to the window.
 */
#include "glaze/contour/shaped_line.h"

namespace glaze::painting {

float ShapedLineLayout::x_at_index(const ShapedLineLayout& layout, std::size_t index) {
  // Scans in stored order, so the first match wins even if a later glyph's index is nearer.
  for (const ShapedRun& run : layout.runs)
    for (const ShapedGlyph& glyph : run.glyphs)
      if (glyph.index >= index) return glyph.position.x;
  return layout.width;
}

halvo::Status ShapedLine::paint(const ShapedLine& line, Point origin, float line_height, LinePainter& window) {
  static const ShapedLineLayout empty;
  return window.paint_line(line.layout ? *line.layout : empty, origin, line_height, 0, std::nullopt,
                           line.decoration_runs, {});
}

}  // namespace glaze::painting
