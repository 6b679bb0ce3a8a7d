/*
 * Computes a small RGBA picture of soft bands, pixel by pixel, from a phase and three colours.
 * aurora_image samples fractal_noise five times per pixel, bending later sample positions by
 * earlier results, and turns the samples into two blend weights. fractal_noise interpolates hash12
 * values, and hash12 also supplies the dither. No state survives a call.
 */
#include "ui/music_aura/aurora.h"

#include <algorithm>
#include <cmath>

namespace halvo::ui::music_aura {

namespace {
float fract(float v) { return v - std::floor(v); }
float lerp(float p, float q, float t) { return p + (q - p) * t; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
}  // namespace

float hash12(float x, float y) {
  const float a = fract(0.1031f * x), b = fract(0.1031f * y);
  const float s = a * (b + 33.33f) + b * (a + 33.33f) + a * (a + 33.33f);
  const float a2 = a + s, b2 = b + s, c2 = a + s;
  return fract((a2 + b2) * c2);
}

// The five amplitudes, 0.5 down to 0.03125, add up to 0.96875, so the sum stays between 0 and
// that. Another octave count would shift the band thresholds in aurora_image.
float fractal_noise(float x, float y) {
  float sum = 0, amplitude = 0.5f;
  for (int octave = 0; octave < 5; ++octave) {
    const float ix = std::floor(x), iy = std::floor(y);
    const float fx = x - ix, fy = y - iy;
    const float wx = fx * fx * (3 - 2 * fx), wy = fy * fy * (3 - 2 * fy);
    const float h00 = hash12(ix, iy), h10 = hash12(ix + 1, iy), h01 = hash12(ix, iy + 1), h11 = hash12(ix + 1, iy + 1);
    sum += amplitude * lerp(lerp(h00, h10, wx), lerp(h01, h11, wx), wy);
    // Turns the point by about 37 degrees and doubles its length, (1, 0) becoming (1.6, 1.2), so
    // successive lattices do not line up. Both results need the old x and y, hence the
    // temporaries.
    const float nx = 1.6f * x - 1.2f * y, ny = 1.2f * x + 1.6f * y;
    x = nx;
    y = ny;
    amplitude *= 0.5f;
  }
  return sum;
}

AuroraImage aurora_image(const AuroraRequest& r) {
  AuroraImage image{r.identity, r.width, r.height, {}};
  const std::uint32_t w = r.width, h = r.height;
  image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  const float W = static_cast<float>(w), H = static_cast<float>(h), S = std::min(W, H);
  const float t = 0.25f * r.phase;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < h; ++i) {
    for (std::uint32_t k = 0; k < w; ++k) {
      const float fk = static_cast<float>(k), fi = static_cast<float>(i);
      // Both axes are divided by the shorter side, so the pattern is not stretched: 64 × 32 covers
      // 4.38 by 2.19 units.
      const float nx = (fk + 0.5f - W / 2) / S * 2.19f;
      const float ny = (H / 2 - fi - 0.5f) / S * 2.19f;
      const float n1 = fractal_noise(nx, ny + t);
      const float n2 = fractal_noise(nx + 5.2f - 0.6f * t, ny + 1.3f - 0.6f * t);
      const float qx = nx + 0.05f * n1, qy = ny + 0.05f * n2;
      const float n3 = fractal_noise(qx + 1.7f + 0.15f * t, qy + 9.2f + 0.15f * t);
      const float n4 = fractal_noise(qx + 8.3f - 0.12f * t, qy + 2.8f - 0.12f * t);
      const float n5 = fractal_noise(nx + 0.05f * n3, ny + 0.05f * n4);
      const float band = clamp01((0.35f * n3 + n5 - 0.15f) / 0.8f);
      const float A = clamp01(1.25f * (band * band * (3 - 2 * band)));
      const float B = clamp01(std::pow(std::max(n4, 0.0f), 1.6f) * 1.5f * 0.55f);
      const float dx = (fk + 0.5f) / W - 0.5f, dy = (fi + 0.5f) / H - 0.5f;
      // Darkens outwards, from 1 at the centre to about 0.61 in the corners.
      const float V = 1 - 0.55f * std::sqrt(dx * dx + dy * dy);
      // One value for all three channels, so the dither adds no tint; at most 0.0125, or 1.34 byte
      // steps after the scaling by 0.42 × 255.
      const float D = (hash12(fk, fi) - 0.5f) * 0.025f;
      for (int c = 0; c < 3; ++c) {
        const float v = lerp(lerp(r.colour2[c], r.colour0[c], A), r.colour1[c], B) * V + D;
        const float byte = std::round(clamp01(v) * 0.42f * 255.0f);
        image.pixels[at++] = static_cast<std::uint8_t>(std::clamp(byte, 0.0f, 255.0f));
      }
      image.pixels[at++] = 255;
    }
  }
  return image;
}

void render_aurora(AuroraRequest request) {
  AuroraImage image = aurora_image(request);
  if (request.deliver) request.deliver(std::move(image));
}

}  // namespace halvo::ui::music_aura
