#pragma once
// Windows icon files (.ico): the directory, the choice of its largest image, and that image's
// pixels, either an embedded PNG or a device-independent bitmap with its transparency mask.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/result.h"

namespace halvo::music_artwork {

// True when the bytes begin like an icon file: reserved 0, type 1, at least one image.
bool looks_like_icon(std::span<const std::uint8_t> bytes);

struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The image's own bytes inside the file; a PNG when they carry its signature.
  std::span<const std::uint8_t> payload;
  bool png = false;
};
// The largest image of the directory (most pixels, then most bits per pixel). A bitmap's size
// is read from its own header, a PNG's from the directory entry (256 written as 0).
halvo::Result<IconImage> largest_icon_image(std::span<const std::uint8_t> bytes);

// A bitmap image (1, 4, 8, 24 or 32 bits per pixel, uncompressed) as straight-alpha RGBA.
halvo::Result<std::vector<std::uint8_t>> decode_icon_bitmap(const IconImage& image);

}  // namespace halvo::music_artwork
