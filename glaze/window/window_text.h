#pragma once
// What a window needs from its text system: the position in its line-layout cache (for
// transactions), the frame generations, and glyph raster bounds and rasters for the sprite
// atlas. The text system implements it; the window owns one and paints glyphs through it.

#include <cstddef>

#include "foundation/result.h"
#include "glaze/window/atlas.h"
#include "glaze/window/geometry.h"

namespace glaze {

// A position in a line-layout cache's two used-layout lists of the current frame.
struct LineLayoutIndex {
  std::size_t lines = 0;
  std::size_t wrapped_lines = 0;
  friend bool operator==(const LineLayoutIndex&, const LineLayoutIndex&) = default;
};

class WindowTextSystemBase {
 public:
  virtual ~WindowTextSystemBase() = default;
  virtual LineLayoutIndex layout_index() const = 0;
  virtual void truncate_layout_index(LineLayoutIndex index) = 0;
  virtual void finish_frame() = 0;
  // Device-pixel raster bounds of a glyph key relative to the glyph origin.
  virtual halvo::Result<Bounds<std::int32_t>> glyph_raster_bounds(const RenderGlyphParams& params) = 0;
  // The glyph's raster for the atlas: a coverage mask, or BGRA pixels for emoji.
  virtual halvo::Result<AtlasUpload> rasterize_glyph(const RenderGlyphParams& params) = 0;
};

}  // namespace glaze
