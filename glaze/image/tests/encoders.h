#pragma once
// Test fixtures made with the formats' own encoders: solid or patterned RGBA pictures in each
// format the decoders read.

#include <cstdint>
#include <string>
#include <vector>

namespace glaze::testing {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  Bytes rgba;
};

// A picture of one colour.
Picture solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

Bytes encode_png(const Picture& picture);
Bytes encode_jpeg(const Picture& picture);
Bytes encode_webp(const Picture& picture);  // lossless
Bytes encode_webp_animation(const std::vector<Picture>& frames, const std::vector<int>& delays_ms);
// Frames of the same size over a palette of their colours; a pixel with alpha 0 is transparent.
Bytes encode_gif(const std::vector<Picture>& frames, const std::vector<int>& delays_centiseconds);
Bytes encode_tiff(const Picture& picture);
Bytes encode_bmp(const Picture& picture);  // 24-bit, no alpha

}  // namespace glaze::testing
