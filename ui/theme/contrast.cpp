#include "ui/theme/contrast.h"

#include <algorithm>
#include <cmath>

#include "glaze/text_system/highlights.h"
#include "ui/theme/theme.h"

namespace halvo::theme {
namespace {

double linear(float channel) {
  const double c = std::clamp(double(channel), 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

glaze::Rgba over(glaze::Rgba top, glaze::Rgba bottom) {
  const float a = std::clamp(top.a, 0.0f, 1.0f);
  auto mix = [a](float t, float b) { return t * a + b * (1.0f - a); };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), 1.0f};
}

double ratio_of(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

}  // namespace

double relative_luminance(glaze::Rgba c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast_ratio(glaze::Hsla foreground, glaze::Hsla background) {
  glaze::Rgba bottom = glaze::to_rgba(background);
  bottom.a = 1.0f;
  const glaze::Rgba top = over(glaze::to_rgba(foreground), bottom);
  return ratio_of(relative_luminance(top), relative_luminance(bottom));
}

glaze::Hsla readable(glaze::Hsla foreground, glaze::Hsla background, double ratio) {
  if (contrast_ratio(foreground, background) >= ratio) return foreground;
  glaze::Rgba bottom = glaze::to_rgba(background);
  bottom.a = 1.0f;
  const glaze::Rgba start = over(glaze::to_rgba(foreground), bottom);
  const double lb = relative_luminance(bottom);
  // Toward the end that contrasts more with the background; the search finds the least mix.
  const float end = ratio_of(1.0, lb) >= ratio_of(0.0, lb) ? 1.0f : 0.0f;
  auto mixed = [&](float t) {
    auto m = [&](float c) { return c * (1.0f - t) + end * t; };
    return glaze::Rgba{m(start.r), m(start.g), m(start.b), 1.0f};
  };
  // A little over the bound, so the colour still reaches it after its conversion to hue,
  // saturation and lightness and back.
  const double aim = ratio + 0.02;
  float low = 0.0f, high = 1.0f;
  for (int i = 0; i < 24; ++i) {
    const float mid = (low + high) / 2;
    if (ratio_of(relative_luminance(mixed(mid)), lb) >= aim) high = mid;
    else low = mid;
  }
  return glaze::to_hsla(mixed(high));
}

glaze::Hsla composite(glaze::Hsla top, glaze::Hsla bottom) {
  glaze::Rgba ground = glaze::to_rgba(bottom);
  ground.a = 1.0f;
  return glaze::to_hsla(over(glaze::to_rgba(top), ground));
}

glaze::Hsla readable_on_panel(glaze::Hsla foreground, bool dark, std::uint8_t palette, double ratio) {
  // Both grounds are dark, or both light, so the second mend only moves further the same way.
  return readable(readable(foreground, surface(dark, palette), ratio), palette_colour(palette), ratio);
}

glaze::Hsla selection_ring(bool dark, std::uint8_t palette) { return accent(dark, palette); }

}  // namespace halvo::theme
