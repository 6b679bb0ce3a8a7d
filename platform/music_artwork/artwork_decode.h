#pragma once
// Downloaded artwork bytes to straight-alpha RGBA pixels. The format comes from the bytes alone
// (never from the address); the declared size is checked before any pixel is decoded, and a
// stream its decoder would have to patch up is refused rather than shown half grey.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/music_artwork/artwork_colour.h"

namespace halvo::music_artwork {

inline constexpr std::uint32_t kMaxArtworkSide = 39'999'999;
inline constexpr std::uint64_t kMaxArtworkPixels = 40'000'000;  // the product must stay below it

struct ArtworkPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top to bottom
};

std::expected<ArtworkPixels, ArtworkFailure> decode_artwork(std::span<const std::uint8_t> bytes);

}  // namespace halvo::music_artwork
