/*
 * Turns downloaded bytes into RGBA pixels or a typed failure. decode_artwork sends icon files to
 * decode_icon and other recognised formats except SVG to decode_raster, where an icon that holds a
 * PNG also ends up. Dimensions pass check_size before pixels are decoded on either path.
 */
#include "platform/music_artwork/artwork_decode.h"

#include <string_view>

#include "glaze/image/image_decoding.h"
#include "platform/music_artwork/artwork_download.h"
#include "platform/music_artwork/icon_file.h"

namespace halvo::music_artwork {
namespace {

constexpr std::string_view kNoFormat = "The image format could not be read.";
constexpr std::string_view kUnsupported =
    "The image format is unsupported or damaged. HEIC backgrounds need the macOS native decoder.";
constexpr std::string_view kIncomplete = "The image could not be decoded completely.";

std::unexpected<ArtworkFailure> refuse(std::string_view message, ArtworkFailureKind kind) {
  return std::unexpected(ArtworkFailure{std::string(message), kind});
}

// The caller must have checked that four bytes exist from `at`. The first byte is widened before
// the shift because 0x80 or more, shifted by 24, does not fit a signed int.
std::uint32_t big_endian32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The size a header declares, read before any decoder sees it, so that an empty or oversized
// image is refused as too large even where the decoder would already reject its header.
std::optional<std::pair<std::int64_t, std::int64_t>> declared_size(std::span<const std::uint8_t> b, glaze::ImageFormat format) {
  switch (format) {
    case glaze::ImageFormat::Png:
      if (b.size() >= 24) return std::pair<std::int64_t, std::int64_t>{big_endian32(b, 16), big_endian32(b, 20)};
      return std::nullopt;
    case glaze::ImageFormat::Gif:
      // Both sides are 16-bit little endian: bytes 0x2C 0x01 give 44 + 256 = 300.
      if (b.size() >= 10) return std::pair<std::int64_t, std::int64_t>{b[6] | (b[7] << 8), b[8] | (b[9] << 8)};
      return std::nullopt;
    case glaze::ImageFormat::Bmp:
      if (b.size() >= 26) {
        auto le = [&](std::size_t at) {
          return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
        };
        // A negative height marks rows stored top down. It is widened to 64 bits first, since the
        // lowest 32-bit value has no positive counterpart in 32 bits.
        std::int64_t height = le(22);
        return std::pair<std::int64_t, std::int64_t>{le(18), height < 0 ? -height : height};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<ArtworkFailure> check_size(std::int64_t width, std::int64_t height) {
  // This test comes first and bounds both sides, so the product below cannot overflow 64 bits. An
  // image of 40,000,000 × 1 is therefore unreadable rather than too large.
  if (width > kMaxArtworkSide || height > kMaxArtworkSide)
    return ArtworkFailure{std::string(kUnsupported), ArtworkFailureKind::unreadable};
  // The limit itself is refused: 8000 × 5000 is exactly 40,000,000 and fails, 7999 × 5000 passes.
  // Zero or negative sides are caught before the casts to unsigned.
  if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >= kMaxArtworkPixels)
    return ArtworkFailure{std::string(kTooLarge), ArtworkFailureKind::too_large};
  return std::nullopt;
}

std::expected<ArtworkPixels, ArtworkFailure> decode_raster(std::span<const std::uint8_t> bytes, glaze::ImageFormat format) {
  // No declared size is not a refusal; the library's own header reader below then decides.
  if (auto declared = declared_size(bytes, format))
    if (auto refused = check_size(declared->first, declared->second)) return std::unexpected(*refused);
  auto header = glaze::read_image_size(bytes);
  if (!header) return refuse(kUnsupported, ArtworkFailureKind::unreadable);
  if (auto refused = check_size(header->width, header->height)) return std::unexpected(*refused);
  auto frame = glaze::decode_raster_frames(bytes, format, glaze::Completeness::complete);
  // The limits were applied to the header's size, so a frame of another size is refused even if it
  // decoded.
  if (!frame || frame->width != header->width || frame->height != header->height)
    return refuse(kIncomplete, ArtworkFailureKind::unreadable);
  // The frame is BGRA; the artwork's pixels are RGBA, converted in place.
  std::vector<std::uint8_t> pixels = std::move(frame->pixels);
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return ArtworkPixels{frame->width, frame->height, std::move(pixels)};
}

std::expected<ArtworkPixels, ArtworkFailure> decode_icon(std::span<const std::uint8_t> bytes) {
  auto image = largest_icon_image(bytes);
  if (!image) return refuse(kUnsupported, ArtworkFailureKind::unreadable);
  // The embedded PNG is measured by its own header in decode_raster; the width and height of the
  // icon entry are not used for it.
  if (image->png) return decode_raster(image->payload, glaze::ImageFormat::Png);
  if (auto refused = check_size(image->width, image->height)) return std::unexpected(*refused);
  auto pixels = decode_icon_bitmap(*image);
  if (!pixels) return refuse(kIncomplete, ArtworkFailureKind::unreadable);
  return ArtworkPixels{image->width, image->height, std::move(*pixels)};
}

}  // namespace

std::expected<ArtworkPixels, ArtworkFailure> decode_artwork(std::span<const std::uint8_t> bytes) {
  if (looks_like_icon(bytes)) return decode_icon(bytes);
  auto format = glaze::guess_image_format(bytes);
  // SVG is recognised but has no raster path here, so it gets the same answer as an unknown
  // format.
  if (!format || *format == glaze::ImageFormat::Svg) return refuse(kNoFormat, ArtworkFailureKind::unreadable);
  return decode_raster(bytes, *format);
}

}  // namespace halvo::music_artwork
