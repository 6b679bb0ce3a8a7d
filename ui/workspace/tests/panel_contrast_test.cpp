// The small secondary lines the panels draw on tinted grounds, on every palette. At 11 px the
// glyphs are smoothed into their ground, which takes about a quarter off the contrast the screen
// shows: at 6:1 or more, what is seen stays over 4.5:1. The ring that tells the selected symbol
// tile from the others is held to 4.5:1 against both grounds beside it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/calculator/calculator_panel.h"
#include "ui/catalogue/result_view.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::workspace {
namespace {

using Colour = std::function<glaze::Hsla(bool, std::uint8_t)>;

glaze::Hsla panel(bool, std::uint8_t palette) { return theme::palette_colour(palette); }
glaze::Hsla terracotta_row(bool, std::uint8_t palette) {
  return theme::composite(theme::terracotta_tint(), theme::palette_colour(palette));
}
glaze::Hsla selected_card(bool dark, std::uint8_t palette) {
  return theme::composite(theme::with_alpha(theme::accent(dark, palette), 0.12f), theme::palette_colour(palette));
}

TEST(PanelContrast, SmallLinesOnTheirGroundsOnEveryPalette) {
  struct Pair {
    std::string what;
    Colour ink, ground;
    // A ring is no small glyph: nothing smooths it into its ground.
    double least = 6.0;
  };
  const Pair pairs[] = {
      {"calculator Copy on the result's tint", calculator::copy_hint_colour, terracotta_row},
      {"calculator Copy on the surface", calculator::copy_hint_colour, theme::surface},
      {"selected search result's path and kind",
       [](bool d, std::uint8_t p) { return catalogue::row_detail_colour(d, p, true); }, terracotta_row},
      {"notes card preview", [](bool d, std::uint8_t p) { return ui::notes_gallery::card_description_colour(d, p, false); },
       theme::surface},
      {"notes card preview on the panel",
       [](bool d, std::uint8_t p) { return ui::notes_gallery::card_description_colour(d, p, false); }, panel},
      {"selected notes card preview",
       [](bool d, std::uint8_t p) { return ui::notes_gallery::card_description_colour(d, p, true); }, selected_card},
      {"Symbols selected tile's ring beside the other tiles", symbols::selected_tile_ring, theme::surface, theme::kTextContrast},
      {"Symbols selected tile's ring on the panel", symbols::selected_tile_ring, panel, theme::kTextContrast},
  };
  // The light palette is the one light appearance; the others are dark.
  for (std::uint8_t palette = 0; palette < theme::kPaletteCount; ++palette) {
    const bool dark = palette != 0;
    for (const auto& pair : pairs) {
      const double ratio = theme::contrast_ratio(pair.ink(dark, palette), pair.ground(dark, palette));
      EXPECT_GE(ratio, pair.least) << pair.what << " on palette " << int(palette) << ": " << ratio;
    }
  }
}

}  // namespace
}  // namespace halvo::workspace
