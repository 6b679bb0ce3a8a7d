/*
 * Turns a dark flag and a palette index, paired up by resolve_appearance, into colours, computed
 * afresh on each call. The tinted test splits the palette-aware helpers: tinted palettes get the
 * primary text colour, a fixed colour or a mix over their own base, the others plain greys or the
 * terracotta accent. surface goes through tone, which builds on palette_base. Corner sizes depend
 * on shared state instead, the process-wide shape family.
 */
#include "ui/theme/theme.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "domain/state/shell_geometry.h"
#include "glaze/text_system/highlights.h"

namespace halvo::theme {

namespace {
// The upper bound keeps an unknown index such as 7 out, so it gets the plain greys and, in
// palette_base, the light base.
bool tinted(std::uint8_t palette) { return palette >= 2 && palette < kPaletteCount; }
glaze::Hsla opaque(std::uint32_t value) { return glaze::to_hsla(glaze::rgb(value)); }
}  // namespace

glaze::Hsla grey(float level, float alpha) { return glaze::to_hsla(glaze::Rgba{level, level, level, alpha}); }

glaze::Hsla overlay(bool dark) { return dark ? grey(1.0f, 0.07f) : grey(0.0f, 0.10f); }
glaze::Hsla scrim(bool dark) { return grey(0.0f, dark ? 0.70f : 0.18f); }
glaze::Hsla ambient_shadow(bool dark) { return grey(0.0f, dark ? 0.40f : 0.10f); }

glaze::Hsla text(bool dark) { return grey(dark ? 0.94f : 0.07f, 1); }

glaze::Hsla contrast(bool dark) { return dark ? glaze::white() : glaze::black(); }

glaze::Hsla emphasis_color(bool dark, std::uint8_t palette) {
  if (tinted(palette)) return text(dark);
  return dark ? opaque(kTerracotta) : grey(0.07f, 1);
}

glaze::Hsla secondary_text(bool dark, std::uint8_t palette) {
  // Translucent, so the tinted background shows through by 15%; muted_text returns an opaque
  // colour there.
  if (tinted(palette)) return glaze::with_opacity(contrast(dark), 0.85f);
  return grey(dark ? 0.62f : 0.40f, 1);
}

glaze::Hsla muted_text(bool dark, std::uint8_t palette) {
  if (tinted(palette)) return opaque(kMutedTinted);
  return secondary_text(dark, palette);
}

glaze::Hsla accent(bool dark, std::uint8_t palette) {
  if (tinted(palette)) return text(dark);
  return dark ? terracotta_on_dark() : terracotta_on_light();
}

glaze::Hsla terracotta_on_dark() { return opaque(kTerracotta); }

glaze::Hsla terracotta_on_light() { return opaque(kDeepTerracotta); }

glaze::Hsla terracotta_tint() { return glaze::to_hsla(glaze::rgba(kTerracottaTint)); }

std::array<double, 3> palette_base(std::uint8_t palette) {
  switch (palette) {
    case 1: return {10.0 / 255, 10.0 / 255, 12.0 / 255};
    case 2: return {48.0 / 255, 54.0 / 255, 38.0 / 255};
    case 3: {
      // Picks one byte of the terracotta and darkens it to 46%: red is 0xF1 = 241, so 241 / 255 *
      // 0.46 is about 0.435.
      auto channel = [](int shift) { return double((kTerracotta >> shift) & 0xFF) / 255.0 * 0.46; };
      return {channel(16), channel(8), channel(0)};
    }
    default: return {0.97, 0.97, 0.97};
  }
}

glaze::Hsla palette_colour(std::uint8_t palette) {
  auto base = palette_base(palette);
  return glaze::to_hsla(glaze::Rgba{float(base[0]), float(base[1]), float(base[2]), 1.0f});
}

glaze::Hsla tone(bool dark, std::uint8_t palette, float dark_level, float light_level) {
  if (!tinted(palette)) return grey(dark ? dark_level : light_level, 1.0f);
  const float b = float(palette_base(1)[0]);
  // Rescales the level so that b gives 0 (the bare base) and 1 gives white. For surface's 0.10, t
  // is about 0.063, which lifts the olive red from 48 to about 61 of 255. A level under b makes t
  // negative and darkens the base.
  const float t = (dark_level - b) / (1.0f - b);
  auto base = palette_base(palette);
  auto mix = [t](double c) { return float(c) * (1.0f - t) + t; };
  return glaze::to_hsla(glaze::Rgba{mix(base[0]), mix(base[1]), mix(base[2]), 1.0f});
}

glaze::Hsla surface(bool dark, std::uint8_t palette) { return tone(dark, palette, 0.10f, 0.92f); }

glaze::Hsla with_alpha(glaze::Hsla color, float factor) {
  color.a = std::clamp(color.a * factor, 0.0f, 1.0f);
  return color;
}

Appearance resolve_appearance(std::string_view preference, bool system_dark) {
  if (preference == "light") return {false, 0};
  if (preference == "dark") return {true, 1};
  if (preference == "olive") return {true, 2};
  if (preference == "terracotta") return {true, 3};
  // Names compare exactly, so "Dark" lands here just as "system" does.
  return system_dark ? Appearance{true, 1} : Appearance{false, 0};
}

bool squared() { return shape::current_family() == ShapeFamily::squared; }

float shape_radius(double radius) {
  // Tested before the cap, so an infinite radius ends as 0 and not as 2 in the squared family.
  double r = std::isfinite(radius) ? std::max(radius, 0.0) : 0.0;
  if (squared()) r = std::min(r, 2.0);
  return float(r);
}

std::string colour_text(glaze::Hsla color) {
  glaze::Rgba c = glaze::to_rgba(color);
  // Clamping first keeps the value within two hex digits; 0.5 becomes 127.5, rounds to 128 and
  // prints as 80.
  auto byte = [](float v) { return unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
}

}  // namespace halvo::theme
