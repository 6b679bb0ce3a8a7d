#pragma once
// Encoded bytes to frames: format sniffing by signature, the raster decoders (PNG, JPEG, WebP
// with its animations, GIF with frame compositing, TIFF, BMP) and SVG rendering. Decoding is
// bounded per frame, in total and in frames; an image over a bound is refused with the bound.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/svg_renderer.h"
#include "glaze/image/render_image.h"

namespace glaze {

inline constexpr std::uint64_t kMaxImageTotalPixels = 200'000'000;
inline constexpr std::size_t kMaxImageFrames = 10'000;

using ImageBytes = std::span<const std::uint8_t>;

// The format the bytes' signature names, or none.
std::optional<ImageFormat> guess_image_format(ImageBytes bytes);

struct ImageSize {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The format (from the bytes' signature) and the pixel size, read from the header alone: nothing
// is decoded, so a huge image costs nothing to measure.
halvo::Result<ImageSize> read_image_size(ImageBytes bytes);

// The frame (BGRA, straight alpha) as PNG bytes; `fast` trades size for speed, for a file that
// is read once and thrown away.
enum class PngEffort : std::uint8_t { compact, fast };
halvo::Result<std::vector<std::uint8_t>> encode_png(const ImageFrame& frame, PngEffort effort = PngEffort::compact);

// Whether an image its decoder had to patch up is accepted: libjpeg fills a truncated stream
// with grey and only warns, which a viewer may show but a caller that derives colours from the
// pixels must refuse.
enum class Completeness : std::uint8_t { tolerant, complete };

// One still frame of a raster format, BGRA, delay 0/1: an animation's first frame, with the
// later frames never decoded.
halvo::Result<ImageFrame> decode_raster_frames(ImageBytes bytes, ImageFormat format,
                                               Completeness completeness = Completeness::tolerant);
// Every frame of a GIF composited onto its canvas, each with its delay.
halvo::Result<std::vector<ImageFrame>> decode_gif_frames(ImageBytes bytes);
// Every frame of an animated WebP (or its one still image).
halvo::Result<std::vector<ImageFrame>> decode_webp_frames(ImageBytes bytes);

// Straight-alpha BGRA.
ImageFrame svg_pixmap_to_frame(SvgPixmap pixmap);

// An in-memory image as its declared format says (the bytes are not sniffed); scale factor 1.
halvo::Result<std::shared_ptr<RenderImage>> image_to_render_image(const Image& image);
// Fetched resource bytes: the format is guessed; bytes of no known format are rendered as SVG at
// scale factor 2.
halvo::Result<std::shared_ptr<RenderImage>> resource_bytes_to_render_image(ImageBytes bytes);

}  // namespace glaze
