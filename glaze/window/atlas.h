#pragma once
// The sprite atlas of a window's renderer: one tile per key (a glyph or an image frame), built
// on first use through a callback. The renderer implements it; painting only asks for tiles.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/window/geometry.h"

namespace glaze {

struct RenderGlyphParams {
  std::uint32_t font_id = 0;
  std::uint32_t glyph_id = 0;
  float font_size = 0;  // pixels
  Point<std::uint8_t> subpixel_variant;
  float scale_factor = 1;
  bool is_emoji = false;
  friend bool operator==(const RenderGlyphParams&, const RenderGlyphParams&) = default;
};

struct ImageKey {
  std::uint64_t image_id = 0;
  std::size_t frame_index = 0;
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

using AtlasKey = std::variant<RenderGlyphParams, ImageKey>;

struct AtlasTile {
  std::uint32_t texture_id = 0;
  std::uint32_t tile_id = 0;
  std::uint32_t padding = 0;
  Bounds<std::int32_t> bounds;  // device pixels
  friend bool operator==(const AtlasTile&, const AtlasTile&) = default;
};

// What the build callback returns: the pixel size and the bytes to upload, or nothing.
struct AtlasUpload {
  Size<std::int32_t> size;
  std::vector<std::uint8_t> bytes;
};

class PlatformAtlas {
 public:
  using Build = std::function<halvo::Result<std::optional<AtlasUpload>>()>;
  virtual ~PlatformAtlas() = default;
  // The stored tile without calling `build`; otherwise `build` once, upload, store, return.
  virtual halvo::Result<std::optional<AtlasTile>> get_or_insert_with(const AtlasKey& key, const Build& build) = 0;
  virtual void remove(const AtlasKey& key) = 0;
};

}  // namespace glaze
