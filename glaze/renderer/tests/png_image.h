#pragma once
// PNG files of RGBA8 images, for the golden scenes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glaze::gpu::testing {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows from the top, RGBA
};

bool write_png(const std::string& path, const RgbaImage& image);
std::optional<RgbaImage> read_png(const std::string& path);

}  // namespace glaze::gpu::testing
