#pragma once
// The palette helpers every view colours itself with, given the dark flag and the palette
// index (0 to 3; palettes 2 and 3 are the tinted ones).

#include <cstdint>

#include "glaze/window/color.h"

namespace halvo::theme {

glaze::Hsla grey(float level, float alpha);
glaze::Hsla text(bool dark);
glaze::Hsla contrast(bool dark);
glaze::Hsla secondary_text(bool dark, std::uint8_t palette);
glaze::Hsla accent(bool dark, std::uint8_t palette);
// #F17B33 at alpha 0x40.
glaze::Hsla terracotta_tint();
// The colour with its alpha scaled by `factor`, kept within 0 to 1.
glaze::Hsla with_alpha(glaze::Hsla color, float factor);

}  // namespace halvo::theme
