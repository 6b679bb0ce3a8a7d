#pragma once
// Colour helpers that painting code calls. The colour records stand in for the framework's
// own until the window layer owns them.

#include <algorithm>
#include <cstdint>

namespace glaze::painting {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

// Red in the most significant byte, alpha in the least; each byte over 255.
Rgba rgba(std::uint32_t value);

struct LinearColorStop {
  Hsla color;
  float percentage = 0;  // position, 0..1

  // The alpha scaled by `factor` clamped to 0..1; everything else copied.
  static LinearColorStop opacity(const LinearColorStop& stop, float factor);
  friend bool operator==(const LinearColorStop&, const LinearColorStop&) = default;
};

}  // namespace glaze::painting
