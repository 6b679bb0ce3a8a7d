#pragma once
// The application's SVG renderer: SVG documents drawn into pixmaps by librsvg, over the asset
// source the application holds. The image loader reads embedded assets through it, so replacing
// the application's asset source (which makes a new renderer) makes every later load read the new
// source. Kept free of librsvg's headers: svg_library.h holds those.

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/assets.h"

namespace glaze {

// Every decoded frame and every rendered pixmap is held to this many pixels.
inline constexpr std::uint64_t kMaxImageFramePixels = 50'000'000;

// The pixel size of a frame checked against the per-frame bound.
halvo::Status check_frame_size(std::uint64_t width, std::uint64_t height);

struct SvgWidth {
  std::int32_t pixels = 0;
};
struct SvgScale {
  float factor = 1;
};
using SvgSizeRequest = std::variant<SvgWidth, SvgScale>;

// Premultiplied red, green, blue, alpha bytes.
struct SvgPixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class SvgRenderer {
 public:
  explicit SvgRenderer(std::shared_ptr<const AssetSource> assets) : assets_(std::move(assets)) {}

  const AssetSource& asset_source() const { return *assets_; }

  // The document at its own size times the scale (a width asks scale = width / document width),
  // each side truncated to whole pixels. Rendered with no base location, so the document can
  // reference no file or address.
  static halvo::Result<SvgPixmap> render_pixmap(std::span<const std::uint8_t> bytes, SvgSizeRequest size);

 private:
  std::shared_ptr<const AssetSource> assets_;
};

}  // namespace glaze
