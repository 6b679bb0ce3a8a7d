#pragma once
// Contrast between a drawn colour and what it is drawn on, as WCAG 2 measures it, and the small
// mend views apply where a palette colour falls short on a particular background: the colour
// moved toward the contrasting end (white on dark, black on light) just far enough.
//
//   auto path = theme::readable(theme::secondary_text(dark, palette), row_background, theme::kTextContrast);
//   auto ring = theme::selection_ring(dark, palette);   // >= kIndicatorContrast on the surfaces

#include <cstdint>

#include "glaze/window/color.h"

namespace halvo::theme {

// Body text, and the parts that tell a state (selection, an icon, a track) apart.
inline constexpr double kTextContrast = 4.5;
inline constexpr double kIndicatorContrast = 3.0;

// The WCAG 2 relative luminance of an opaque colour.
double relative_luminance(glaze::Rgba colour);
// `foreground` composited over `background` (itself taken as opaque), then the WCAG ratio.
double contrast_ratio(glaze::Hsla foreground, glaze::Hsla background);
// `foreground` unchanged when it reaches `ratio` over `background`; otherwise made opaque and
// mixed toward white or black (whichever the background contrasts with more) until it does.
glaze::Hsla readable(glaze::Hsla foreground, glaze::Hsla background, double ratio);
// `top` painted over `bottom` (taken as opaque): the opaque colour a tinted fill shows.
glaze::Hsla composite(glaze::Hsla top, glaze::Hsla bottom);
// `readable` over both grounds a panel draws on: the palette's base and its surface.
glaze::Hsla readable_on_panel(glaze::Hsla foreground, bool dark, std::uint8_t palette, double ratio);
// The ring drawn around a selected row, card, cell or chip: a fill tint alone hardly differs
// from the rows beside it, so selection is also told by this outline in the accent.
glaze::Hsla selection_ring(bool dark, std::uint8_t palette);

}  // namespace halvo::theme
