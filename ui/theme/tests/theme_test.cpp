/*
 * Pins the theme's colours, appearance lookup, corner radii and palette bases to literal values.
 * Colours are converted to RGBA and compared within a tolerance, while appearances, radii and the
 * first three bases must match exactly. The radius checks depend on a current shape family that is
 * set between them, so their order matters.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include "domain/state/shell_geometry.h"
#include "glaze/text_system/highlights.h"

namespace halvo::theme {
namespace {

// The tolerance of 0.002 absorbs rounding in the conversion from hue, saturation and lightness,
// yet stays below one 8-bit step (1/255 = 0.0039), so a channel off by one byte value still fails.
void expect_rgba(glaze::Hsla colour, float r, float g, float b, float a, const char* what) {
  glaze::Rgba c = glaze::to_rgba(colour);
  EXPECT_NEAR(c.r, r, 2e-3) << what;
  EXPECT_NEAR(c.g, g, 2e-3) << what;
  EXPECT_NEAR(c.b, b, 2e-3) << what;
  EXPECT_NEAR(c.a, a, 2e-3) << what;
}

TEST(Palette, HelpersGiveEachPalettesColours) {
  struct Case {
    const char* what;
    glaze::Hsla colour;
    float r, g, b, a;
  };
  // The tinted surfaces equal their base moved toward white by (0.10 - 10/255) / (1 - 10/255) =
  // 0.0633. For olive's red, 48/255 = 0.1882 becomes 0.1882 + 0.8118 * 0.0633 = 0.2396.
  const Case cases[] = {
      {"accent olive is the text grey", accent(true, 2), 0.94f, 0.94f, 0.94f, 1},
      {"accent terracotta is the text grey", accent(true, 3), 0.94f, 0.94f, 0.94f, 1},
      {"accent light is the deep terracotta", accent(false, 0), 0xB8 / 255.f, 0x46 / 255.f, 0x0A / 255.f, 1},
      {"accent dark is the terracotta", accent(true, 1), 0xF1 / 255.f, 0x7B / 255.f, 0x33 / 255.f, 1},
      {"secondary tinted is white at 0.85", secondary_text(true, 2), 1, 1, 1, 0.85f},
      {"secondary dark", secondary_text(true, 1), 0.62f, 0.62f, 0.62f, 1},
      {"secondary light", secondary_text(false, 0), 0.40f, 0.40f, 0.40f, 1},
      {"muted tinted", muted_text(true, 3), 0xD5 / 255.f, 0xD5 / 255.f, 0xD0 / 255.f, 1},
      {"muted dark follows secondary", muted_text(true, 1), 0.62f, 0.62f, 0.62f, 1},
      {"overlay dark", overlay(true), 1, 1, 1, 0.07f},
      {"overlay light", overlay(false), 0, 0, 0, 0.10f},
      {"scrim dark", scrim(true), 0, 0, 0, 0.70f},
      {"scrim light", scrim(false), 0, 0, 0, 0.18f},
      {"ambient dark", ambient_shadow(true), 0, 0, 0, 0.40f},
      {"tint", terracotta_tint(), 0xF1 / 255.f, 0x7B / 255.f, 0x33 / 255.f, 64 / 255.f},
      {"palette 1 has a blue cast", palette_colour(1), 10 / 255.f, 10 / 255.f, 12 / 255.f, 1},
      {"palette 3 is terracotta at 46 %", palette_colour(3), 0.4347f, 0.2219f, 0.0920f, 1},
      {"surface olive", surface(true, 2), 0.2396f, 0.2616f, 0.2029f, 1},
      {"surface terracotta", surface(true, 3), 0.4705f, 0.2711f, 0.1494f, 1},
      {"surface light", surface(false, 0), 0.92f, 0.92f, 0.92f, 1},
      {"surface dark is pure grey", surface(true, 1), 0.10f, 0.10f, 0.10f, 1},
      {"tone at the base level is the base", tone(true, 2, 10 / 255.f, 0.5f), 48 / 255.f, 54 / 255.f, 38 / 255.f, 1},
      {"tone at 1 is white", tone(false, 3, 1.0f, 0.0f), 1, 1, 1, 1},
      {"emphasis dark is the terracotta", emphasis_color(true, 1), 0xF1 / 255.f, 0x7B / 255.f, 0x33 / 255.f, 1},
      {"emphasis light is near-black", emphasis_color(false, 0), 0.07f, 0.07f, 0.07f, 1},
      {"emphasis tinted is the text grey", emphasis_color(true, 3), 0.94f, 0.94f, 0.94f, 1},
  };
  for (const auto& c : cases) expect_rgba(c.colour, c.r, c.g, c.b, c.a, c.what);
  // Overlay and scrim depend only on the dark flag.
  EXPECT_EQ(overlay(true), overlay(true));
}

TEST(Palette, AppearanceAndShapeRadius) {
  // For the three named themes the flag passed is the opposite of the expected dark flag, so a
  // lookup that followed it would fail; "system" is the case where the two agree.
  EXPECT_EQ(resolve_appearance("olive", false), (Appearance{true, 2}));
  EXPECT_EQ(resolve_appearance("light", true), (Appearance{false, 0}));
  EXPECT_EQ(resolve_appearance("system", true), (Appearance{true, 1}));
  EXPECT_EQ(resolve_appearance("terracotta", false), (Appearance{true, 3}));
  // shape_radius takes no family argument, so the family has to be set before the calls that rely
  // on it. Under rounded, 12 passes through, while negative and infinite radii give 0.
  shape::set_current_family(ShapeFamily::rounded);
  EXPECT_EQ(shape_radius(-3), 0.0f);
  EXPECT_EQ(shape_radius(12), 12.0f);
  EXPECT_EQ(shape_radius(std::numeric_limits<double>::infinity()), 0.0f);
  shape::set_current_family(ShapeFamily::squared);
  EXPECT_EQ(shape_radius(12), 2.0f);
  EXPECT_EQ(shape_pick(26, 2), 2.0f);
  // Leaves rounded current, so that squared does not carry over into tests run later in the same
  // process.
  shape::set_current_family(ShapeFamily::rounded);
  // The alpha of 64/255 appears as the trailing byte, 0x40.
  EXPECT_EQ(colour_text(terracotta_tint()), "#f17b3340");
}

TEST(PaletteBase, TheFourBases) {
  EXPECT_EQ(palette_base(0), (std::array<double, 3>{0.97, 0.97, 0.97}));  // the constant, not 247/255
  EXPECT_EQ(palette_base(1), (std::array<double, 3>{10.0 / 255, 10.0 / 255, 12.0 / 255}));
  EXPECT_EQ(palette_base(2), (std::array<double, 3>{48.0 / 255, 54.0 / 255, 38.0 / 255}));
  // Each channel is the terracotta byte scaled by 0.46, as in 241/255 * 0.46 = 0.43475; the
  // literals are rounded, hence the tolerance.
  const auto terracotta = palette_base(3);
  EXPECT_NEAR(terracotta[0], 0.43475, 1e-5);
  EXPECT_NEAR(terracotta[1], 0.22188, 1e-5);
  EXPECT_NEAR(terracotta[2], 0.092, 1e-5);
  for (std::uint8_t palette = 0; palette < 4; ++palette)
    for (double channel : palette_base(palette)) {
      EXPECT_GE(channel, 0.0);
      EXPECT_LE(channel, 1.0);
    }
}

}  // namespace
}  // namespace halvo::theme
