#pragma once
// From decoded RGBA pixels to the music backdrop: a 32 × 32 triangle-filtered thumbnail,
// premultiplied by alpha, and its two colour sets (aurora colours from a hue histogram,
// artwork colours from a colour-cube histogram).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::music_artwork {

inline constexpr std::uint32_t kThumbnailSide = 32;

// Straight-alpha RGBA, rows top to bottom; width × height × 4 bytes.
std::vector<std::uint8_t> thumbnail(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);
// Channels × alpha / 255, truncating.
std::vector<std::uint8_t> premultiplied(std::vector<std::uint8_t> rgba);

struct Aurora {
  std::array<std::string, 3> colors;
  double hue = 0.0;
  double saturation = 0.0;
};
Aurora aurora_colors(const std::vector<std::uint8_t>& backdrop);
std::array<std::string, 3> artwork_colors(const std::vector<std::uint8_t>& backdrop);

}  // namespace halvo::music_artwork
