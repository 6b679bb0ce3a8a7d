/*
 * Converts packed hexadecimal values to float colours and those to HSLA, and answers what painting
 * asks of a background. A background carries a solid colour and two gradient stops side by side,
 * and its kind decides which of them the queries and the text read.
 */
#include "glaze/window/color.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace glaze {

// Bits above the low 24 are ignored: 0xff8000 gives red 1, green 128/255, blue 0.
Rgba rgb(std::uint32_t value) {
  return {((value >> 16) & 0xff) / 255.0f, ((value >> 8) & 0xff) / 255.0f, (value & 0xff) / 255.0f, 1.0f};
}

// All 32 bits count, so 0xff8000 here means red 0, green 1, blue 128/255 and alpha 0.
Rgba rgba(std::uint32_t value) {
  return {((value >> 24) & 0xff) / 255.0f, ((value >> 16) & 0xff) / 255.0f, ((value >> 8) & 0xff) / 255.0f,
          (value & 0xff) / 255.0f};
}

Hsla to_hsla(const Rgba& c) {
  float max = std::max({c.r, c.g, c.b});
  float min = std::min({c.r, c.g, c.b});
  float d = max - min;
  float l = (max + min) * 0.5f;
  float s = 0;
  // Black and white keep saturation 0, since the divisor would be 0 for them.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
  float h = 0;
  // Greys keep hue 0, as d divides below. Hue is a fraction of a full turn, not degrees.
  if (d != 0.0f) {
    if (max == c.r) {
      h = std::fmod((c.g - c.b) / d, 6.0f);
      // fmod keeps the sign of its first argument. Magenta (1, 0, 1) gives -1, which becomes 5 and
      // then a hue of 5/6.
      if (h < 0) h += 6.0f;
      h /= 6.0f;
    } else if (max == c.g) {
      h = ((c.b - c.r) / d + 2.0f) / 6.0f;
    } else {
      h = ((c.r - c.g) / d + 4.0f) / 6.0f;
    }
  }
  return {h, s, l, c.a};
}

Hsla with_opacity(Hsla color, float factor) {
  color.a *= std::clamp(factor, 0.0f, 1.0f);
  return color;
}

// Scales the solid colour and both stops whatever the kind, so the result holds for each kind
// without a switch.
Background with_opacity(Background background, float factor) {
  background.solid = with_opacity(background.solid, factor);
  background.stops[0].color = with_opacity(background.stops[0].color, factor);
  background.stops[1].color = with_opacity(background.stops[1].color, factor);
  return background;
}

bool is_transparent(const Background& background) {
  if (background.kind == BackgroundKind::LinearGradient)
    return background.stops[0].color.a == 0 && background.stops[1].color.a == 0;
  return background.solid.a == 0;
}

Hsla fill_color(const Background& background) {
  return background.kind == BackgroundKind::LinearGradient ? background.stops[0].color : background.solid;
}

std::string to_string(const Hsla& c) { return fmt::format("hsla({}, {}, {}, {})", c.h, c.s, c.l, c.a); }

static std::string stop_text(const LinearColorStop& stop) {
  return fmt::format("{} {}", to_string(stop.color), stop.percentage);
}

std::string to_string(const Background& b) {
  switch (b.kind) {
    case BackgroundKind::LinearGradient:
      return fmt::format("LinearGradient({}, {}, {})", b.parameter, stop_text(b.stops[0]), stop_text(b.stops[1]));
    case BackgroundKind::PatternSlash:
      return fmt::format("PatternSlash({}, {})", to_string(b.solid), b.parameter);
    case BackgroundKind::Solid:
      break;
  }
  // Reached by Solid, and by a kind value outside the enumerators.
  return fmt::format("Solid({})", to_string(b.solid));
}

}  // namespace glaze
