/*
 * Unpacks packed colours into float channels and scales a colour stop's alpha.
 */
#include "glaze/contour/colour.h"

namespace glaze::painting {

Rgba rgba(std::uint32_t value) {
  // 0xff800040 gives r 1, g about 0.502, b 0, a about 0.251.
  auto channel = [value](int shift) { return float((value >> shift) & 0xffu) / 255.0f; };
  return Rgba{channel(24), channel(16), channel(8), channel(0)};
}

LinearColorStop LinearColorStop::opacity(const LinearColorStop& stop, float factor) {
  LinearColorStop result = stop;
  result.color.a *= std::clamp(factor, 0.0f, 1.0f);
  return result;
}

}  // namespace glaze::painting
