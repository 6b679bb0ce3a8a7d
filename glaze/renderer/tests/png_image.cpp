/*
 * Writes and reads RGBA8 images as PNG files through libpng's simplified API, with rows tightly
 * packed; failure is reported as false or nullopt.
 */
#include "glaze/renderer/tests/png_image.h"

#include <png.h>

#include <cstdio>

namespace glaze::gpu::testing {

bool write_png(const std::string& path, const RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

std::optional<RgbaImage> read_png(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  // Set between begin and finish: libpng converts the file's own format to this one, and
  // PNG_IMAGE_SIZE depends on it, at 4 bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return image;
}

}  // namespace glaze::gpu::testing
