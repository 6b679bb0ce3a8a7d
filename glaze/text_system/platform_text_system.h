#pragma once
// The platform's text system: the ten operations through which the framework's text system and
// line-layout caches reach fonts. On Linux it is `LinuxTextSystem`. Implementations are safe to
// share between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/text_types.h"

namespace glaze {

// One font file: static bytes built into the program (copied when added) or an owned buffer.
struct FontData {
  std::shared_ptr<const std::vector<std::uint8_t>> owned;
  std::string_view borrowed;

  static FontData from_static(std::string_view bytes) { return FontData{nullptr, bytes}; }
  static FontData from_bytes(std::vector<std::uint8_t> bytes) {
    return FontData{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), {}};
  }
};

struct RasterizedGlyph {
  Size<int> size;  // device pixels
  std::vector<std::uint8_t> bytes;  // an 8-bit coverage mask, or BGRA pixels for colour glyphs
};

class PlatformTextSystem {
 public:
  virtual ~PlatformTextSystem() = default;

  virtual halvo::Status add_fonts(std::vector<FontData> fonts) = 0;                        // 1
  virtual std::vector<std::string> all_font_names() const = 0;                             // 2
  virtual halvo::Result<FontId> font_id(const Font& font) = 0;                             // 3
  virtual FontMetrics font_metrics(FontId font) const = 0;                                 // 4
  virtual halvo::Result<Bounds<float>> typographic_bounds(FontId font, GlyphId glyph) const = 0;  // 5
  virtual halvo::Result<Size<float>> advance(FontId font, GlyphId glyph) const = 0;        // 6
  virtual std::optional<GlyphId> glyph_for_char(FontId font, char32_t character) const = 0;  // 7
  virtual halvo::Result<Bounds<int>> glyph_raster_bounds(const RenderGlyphParams& params) = 0;  // 8
  virtual halvo::Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params,
                                                         const Bounds<int>& raster_bounds) = 0;  // 9
  virtual LineLayout layout_line(std::string_view text, float font_size, const std::vector<FontRun>& runs) = 0;  // 10
};

}  // namespace glaze
