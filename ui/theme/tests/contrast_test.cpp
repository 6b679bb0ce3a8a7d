// The contrast of the colour pairs the views draw, on every palette: text at 4.5:1 and the
// parts that tell a state (selection rings, icons, tracks) at 3:1, with the mend that brings a
// palette colour up to that on a ground where it falls short.

#include "ui/theme/contrast.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "glaze/text_system/highlights.h"
#include "ui/theme/theme.h"

namespace halvo::theme {
namespace {

glaze::Hsla hex(std::uint32_t rgb) { return glaze::to_hsla(glaze::rgb(rgb)); }

TEST(Contrast, RatiosFollowTheWcagFormula) {
  EXPECT_NEAR(contrast_ratio(glaze::black(), glaze::white()), 21.0, 1e-6);
  EXPECT_NEAR(contrast_ratio(glaze::white(), glaze::white()), 1.0, 1e-6);
  EXPECT_NEAR(contrast_ratio(hex(0x777777), glaze::white()), 4.48, 0.01);
  // A translucent colour counts as what it shows over its ground.
  EXPECT_NEAR(contrast_ratio(grey(0.0f, 0.0f), glaze::white()), 1.0, 1e-6);
  EXPECT_NEAR(contrast_ratio(grey(0.0f, 0.5f), glaze::white()), contrast_ratio(composite(grey(0.0f, 0.5f), glaze::white()), glaze::white()), 1e-6);
}

TEST(Contrast, ReadableKeepsAPassingColourAndMendsAFailingOneTheLeast) {
  struct Case {
    const char* what;
    glaze::Hsla colour, ground;
    double ratio;
  };
  const Case cases[] = {
      {"passing text is kept", text(true), surface(true, 1), kTextContrast},
      {"grey on white", hex(0x999999), glaze::white(), kTextContrast},
      {"bright black on the dark ground", hex(0x686A70), surface(true, 1), kTextContrast},
      {"translucent white on black", grey(1.0f, 0.2f), glaze::black(), kIndicatorContrast},
      {"mid grey on mid grey", grey(0.5f, 1), grey(0.5f, 1), kTextContrast},
  };
  for (const auto& c : cases) {
    const auto mended = readable(c.colour, c.ground, c.ratio);
    EXPECT_GE(contrast_ratio(mended, c.ground), c.ratio) << c.what;
    if (contrast_ratio(c.colour, c.ground) >= c.ratio) {
      EXPECT_EQ(mended, c.colour) << c.what;
      continue;
    }
    // The least mend: just over the bound, not the far end.
    EXPECT_LT(contrast_ratio(mended, c.ground), c.ratio + 0.2) << c.what;
  }
}

// Each pair as its view composes it; `minimum` is 4.5 for text and 3 for indicators.
TEST(Contrast, EveryDrawnPairPassesOnEveryPalette) {
  struct Pair {
    std::string what;
    std::function<glaze::Hsla(bool, std::uint8_t)> foreground, ground;
    double minimum;
  };
  auto panel_secondary = [](bool d, std::uint8_t p) { return readable_on_panel(secondary_text(d, p), d, p, kTextContrast); };
  const Pair pairs[] = {
      {"selection ring on the surface", selection_ring, surface, kIndicatorContrast},
      {"selection ring on the panel ground", selection_ring, [](bool, std::uint8_t p) { return palette_colour(p); },
       kIndicatorContrast},
      {"search result path on the selected row", panel_secondary, surface, kTextContrast},
      {"search result path on the panel", panel_secondary, [](bool, std::uint8_t p) { return palette_colour(p); },
       kTextContrast},
      {"notes card preview on the selected card",
       [](bool d, std::uint8_t p) {
         return readable(readable_on_panel(secondary_text(d, p), d, p, kTextContrast),
                         composite(with_alpha(accent(d, p), 0.22f), palette_colour(p)), kTextContrast);
       },
       [](bool d, std::uint8_t p) { return composite(with_alpha(accent(d, p), 0.22f), palette_colour(p)); }, kTextContrast},
      {"calculator Copy hint on the result tint",
       [](bool d, std::uint8_t p) {
         return readable(readable_on_panel(secondary_text(d, p), d, p, kTextContrast),
                         composite(terracotta_tint(), palette_colour(p)), kTextContrast);
       },
       [](bool, std::uint8_t p) { return composite(terracotta_tint(), palette_colour(p)); }, kTextContrast},
      {"terminal exit status in red",
       [](bool d, std::uint8_t p) { return readable_on_panel(hex(0xCD5353), d, p, kTextContrast); }, surface, kTextContrast},
      {"terminal finished status in bright black",
       [](bool d, std::uint8_t p) { return readable_on_panel(hex(0x686A70), d, p, kTextContrast); },
       [](bool, std::uint8_t p) { return palette_colour(p); }, kTextContrast},
      {"files parent column name at 0.75",
       [](bool d, std::uint8_t p) { return composite(with_alpha(text(d), 0.75f), palette_colour(p)); },
       [](bool, std::uint8_t p) { return palette_colour(p); }, kTextContrast},
  };
  for (std::uint8_t palette = 0; palette < kPaletteCount; ++palette) {
    const bool dark = palette != 0;
    for (const auto& pair : pairs) {
      const double ratio = contrast_ratio(pair.foreground(dark, palette), pair.ground(dark, palette));
      EXPECT_GE(ratio, pair.minimum) << pair.what << " on palette " << int(palette) << ": " << ratio;
    }
    // The heatmap's size line on a tile at each strength of its fill.
    for (float strength : {0.15f, 0.4f, 0.7f, 1.0f}) {
      const auto tile = composite(glaze::with_opacity(hex(0x53A8B6), strength), surface(dark, palette));
      EXPECT_GE(contrast_ratio(readable(secondary_text(dark, palette), tile, kTextContrast), tile), kTextContrast)
          << "heatmap size at " << strength << " on palette " << int(palette);
    }
  }
}

// The music panel draws light on its own dark ground, whatever the palette.
TEST(Contrast, MusicIndicatorsOnTheirGround) {
  const auto ground = glaze::to_hsla(glaze::rgba(0x10131AFF));
  struct Case {
    const char* what;
    glaze::Hsla colour;
  };
  const Case cases[] = {
      {"volume track", grey(1.0f, 0x73 / 255.0f)},
      {"transport icon of a control that cannot act", glaze::with_opacity(hex(0xF0F0F2), 0.5f)},
      {"volume fill", hex(0xFFE8BF)},
  };
  for (const auto& c : cases) EXPECT_GE(contrast_ratio(c.colour, ground), kIndicatorContrast) << c.what;
}

}  // namespace
}  // namespace halvo::theme
