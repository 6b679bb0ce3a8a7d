#pragma once
// The palette helpers every view colours itself with, given the dark flag and the palette
// index (0 light, 1 dark, 2 olive, 3 terracotta; 2 and 3 are the tinted dark ones), the
// appearance pair they come from, and the radius clamp every view that draws corners uses.

#include <array>
#include <cstdint>
#include <string_view>

#include "glaze/window/color.h"

namespace halvo::theme {

inline constexpr std::uint8_t kPaletteCount = 4;
inline constexpr std::uint32_t kTerracotta = 0xF17B33;
inline constexpr std::uint32_t kDeepTerracotta = 0xB8460A;
inline constexpr std::uint32_t kTerracottaTint = 0xF17B3340;
inline constexpr std::uint32_t kMutedTinted = 0xD5D5D0;

glaze::Hsla grey(float level, float alpha);
glaze::Hsla overlay(bool dark);
glaze::Hsla scrim(bool dark);
glaze::Hsla ambient_shadow(bool dark);
glaze::Hsla text(bool dark);
glaze::Hsla contrast(bool dark);
glaze::Hsla secondary_text(bool dark, std::uint8_t palette);
glaze::Hsla muted_text(bool dark, std::uint8_t palette);
glaze::Hsla accent(bool dark, std::uint8_t palette);
glaze::Hsla terracotta_on_dark();
// The accent's light-background form, #B8460A, opaque.
glaze::Hsla terracotta_on_light();
// #F17B33 at alpha 0x40.
glaze::Hsla terracotta_tint();
// The palette's base colour, opaque; an index past the last palette reads as the light one.
glaze::Hsla palette_colour(std::uint8_t palette);
// The palette's base in red, green, blue, as the channels are defined.
std::array<double, 3> palette_base(std::uint8_t palette);
// A fill tone: a grey of the dark or light level on palettes 0 and 1; on the tinted palettes
// the base mixed toward white as far as `dark_level` lies above the near-black base.
glaze::Hsla tone(bool dark, std::uint8_t palette, float dark_level, float light_level);
glaze::Hsla surface(bool dark, std::uint8_t palette);
// Status lines and links that need attention: the primary text on the tinted palettes, else the
// accent when dark and near-black when light; always opaque.
glaze::Hsla emphasis_color(bool dark, std::uint8_t palette);
// The colour with its alpha scaled by `factor`, kept within 0 to 1.
glaze::Hsla with_alpha(glaze::Hsla color, float factor);

// The dark flag and palette index in effect.
struct Appearance {
  bool dark = false;
  std::uint8_t palette = 0;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};
// From the `appearance` preference ("system", "dark", "light", "olive", "terracotta") and
// whether the system asks for dark; an unknown preference follows the system.
Appearance resolve_appearance(std::string_view preference, bool system_dark);

// The process-wide shape family (`shape::current_family`, rounded or squared corners).
bool squared();
// `rounded` in the rounded family, `squared_radius` in the squared one.
inline float shape_pick(float rounded, float squared_radius) { return squared() ? squared_radius : rounded; }
// A finite radius becomes max(radius, 0), a non-finite one 0; the squared family caps it at 2.
float shape_radius(double radius);

// "#rrggbbaa", each channel clamped to 0..1, times 255, rounded.
std::string colour_text(glaze::Hsla color);

}  // namespace halvo::theme
