#pragma once
// How well text or an indicator stands out in a window's pixels, as the contrast ratio of the
// WCAG (relative luminance of sRGB, (lighter + 0.05) / (darker + 0.05)): 4.5:1 for text, 3:1 for
// indicators. A box around a word is read as its ground (the colour most of its pixels have) and
// its ink (the pixel farthest from the ground, where a glyph covers a whole pixel), so what is
// measured is what the screen shows, smoothing included.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

#include "glaze/renderer/tests/png_image.h"

namespace halvo::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend auto operator<=>(const Rgb&, const Rgb&) = default;
};

inline double relative_luminance(Rgb c) {
  const auto linear = [](int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

inline double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline std::string colour_name(Rgb c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

inline Rgb pixel_at(const glaze::gpu::testing::RgbaImage& image, int x, int y) {
  const std::size_t at = (std::size_t(y) * image.width + std::size_t(x)) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// A box of the image, from (x0, y0) up to but not including (x1, y1); clipped to the image.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The box centred on (x, y), `half_width` and `half_height` to each side.
inline PixelBox box_around(int x, int y, int half_width, int half_height) {
  return {x - half_width, y - half_height, x + half_width + 1, y + half_height + 1};
}

struct ColourPair {
  Rgb ground, ink;
  double ratio = 1.0;
  std::string describe() const {
    return fmt::format("{} on {}: {:.2f}:1", colour_name(ink), colour_name(ground), ratio);
  }
};

// The ground of the box, and the ink that stands out from it most.
inline ColourPair text_contrast(const glaze::gpu::testing::RgbaImage& image, PixelBox box) {
  box.x0 = std::clamp(box.x0, 0, int(image.width));
  box.x1 = std::clamp(box.x1, 0, int(image.width));
  box.y0 = std::clamp(box.y0, 0, int(image.height));
  box.y1 = std::clamp(box.y1, 0, int(image.height));
  std::map<Rgb, std::size_t> counts;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) ++counts[pixel_at(image, x, y)];
  ColourPair pair;
  if (counts.empty()) return pair;
  pair.ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first;
  pair.ink = pair.ground;
  for (const auto& [colour, count] : counts) {
    const double ratio = contrast_ratio(colour, pair.ground);
    if (ratio > pair.ratio) pair = {pair.ground, colour, ratio};
  }
  return pair;
}

}  // namespace halvo::testing
