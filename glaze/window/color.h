#pragma once
// Colours: `Hsla` is the colour of styles and painting; `Rgba` and its hexadecimal constructors
// convert to it when a style takes them. Backgrounds are the paint of quads and paths.

#include <cstdint>
#include <string>

namespace glaze {

struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Red in the high byte, alpha 1.
Rgba rgb(std::uint32_t value);
// Red in the high byte, alpha in the low byte.
Rgba rgba(std::uint32_t value);
Hsla to_hsla(const Rgba& color);

inline Hsla black() { return {0, 0, 0, 1}; }
inline Hsla white() { return {0, 0, 1, 1}; }
inline Hsla transparent_black() { return {0, 0, 0, 0}; }

// The alpha multiplied by `factor` clamped to 0..1.
Hsla with_opacity(Hsla color, float factor);

struct LinearColorStop {
  Hsla color;
  float percentage = 0;
  friend bool operator==(const LinearColorStop&, const LinearColorStop&) = default;
};

enum class BackgroundKind : std::uint32_t { Solid = 0, LinearGradient = 1, PatternSlash = 2 };

struct Background {
  BackgroundKind kind = BackgroundKind::Solid;
  std::uint32_t color_space = 0;  // solid fills built by the style setters carry 0
  Hsla solid;
  float parameter = 0;  // the gradient's angle or the pattern's parameter
  LinearColorStop stops[2];
  friend bool operator==(const Background&, const Background&) = default;
};

inline Background solid_background(Hsla color) { return Background{.solid = color}; }
Background with_opacity(Background background, float factor);
// Transparent when a solid or slash fill has alpha 0, or both gradient stops do.
bool is_transparent(const Background& background);
// The solid colour, or the first stop's colour of a gradient.
Hsla fill_color(const Background& background);

std::string to_string(const Hsla& color);
std::string to_string(const Background& background);

}  // namespace glaze
