#include "ui/theme/theme.h"

#include <algorithm>

namespace halvo::theme {

namespace {
bool tinted(std::uint8_t palette) { return palette >= 2; }
}  // namespace

glaze::Hsla grey(float level, float alpha) { return glaze::to_hsla(glaze::Rgba{level, level, level, alpha}); }

glaze::Hsla text(bool dark) { return grey(dark ? 0.94f : 0.07f, 1); }

glaze::Hsla contrast(bool dark) { return dark ? glaze::white() : glaze::black(); }

glaze::Hsla secondary_text(bool dark, std::uint8_t palette) {
  if (tinted(palette)) return glaze::with_opacity(contrast(dark), 0.85f);
  return grey(dark ? 0.62f : 0.40f, 1);
}

glaze::Hsla accent(bool dark, std::uint8_t palette) {
  if (tinted(palette)) return text(dark);
  return glaze::to_hsla(glaze::rgb(dark ? 0xF17B33 : 0xB8460A));
}

glaze::Hsla terracotta_tint() { return glaze::to_hsla(glaze::rgba(0xF17B3340)); }

glaze::Hsla with_alpha(glaze::Hsla color, float factor) {
  color.a = std::clamp(color.a * factor, 0.0f, 1.0f);
  return color;
}

}  // namespace halvo::theme
