/*
 * Checks avatar drawing from number formatting and seed normalisation up to whole SVG texts. Some
 * tests compare exact strings, while others recompute the fit measure and contrast ratios from the
 * model, which shows the rule that broke and not merely that a picture changed. The shape and
 * rendering tests share a search for one seed per shape, and the rendering test also needs
 * rsvg-convert on the path.
 */
#include "platform/avatar/avatar.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::avatar {
namespace {

TEST(Avatar, NumbersHaveTwoDecimalsHalvesUp) {
  // Halves go towards positive infinity, not away from zero: 12.345 gives 12.35 but -12.345 gives
  // -12.34. A tiny negative such as -0.004 must also lose its sign when it rounds to zero.
  const std::pair<double, const char*> cases[] = {{-0.004, "0"}, {-0.0, "0"},     {12.345, "12.35"}, {-12.345, "-12.34"},
                                                  {3.0, "3"},    {12.5, "12.5"},  {-0.25, "-0.25"},  {0.005, "0.01"},
                                                  {99.999, "100"}, {-0.006, "-0.01"}};
  for (auto [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
}

TEST(Avatar, SeedsDifferingInCaseSpaceOrNormalisationDrawTheSamePicture) {
  const std::string reference = avatar_svg("r\u00e9sum\u00e9");
  // The last two spell the accented letter as e plus U+0301, so they match only after composition;
  // U+3000 checks that trimming reaches beyond ASCII space.
  for (const char* same : {"R\u00c9SUM\u00c9", "  r\u00e9sum\u00e9\n", "re\u0301sume\u0301", "\u3000RE\u0301SUME\u0301\t"})
    EXPECT_EQ(avatar_svg(same), reference) << same;
  EXPECT_NE(avatar_svg("resume"), reference);
  EXPECT_EQ(seed_hash(""), avatar_hash(0x6a09e667u, ""));
  // Zero code units leave the constant as it is, and hashing no bytes returns the start value.
  EXPECT_EQ(seed_hash(""), 0x6a09e667u);
  // The hash starts from UTF-16 code units: one character beyond the BMP counts two.
  EXPECT_EQ(seed_hash("\U0001F600"), avatar_hash(2u ^ 0x6a09e667u, "\U0001F600"));
}

// Seeds that between them draw every shape.
std::vector<std::string> one_seed_per_shape() {
  std::vector<std::string> seeds(10);
  std::size_t found = 0;
  // The bound ends the search if a shape does not come up; its slot then stays empty, which the
  // shape test asserts against.
  for (int i = 0; found < 10 && i < 100'000; ++i) {
    std::string seed = "seed-" + std::to_string(i);
    int shape = avatar_model(seed).shape;
    // Counts a shape once; repeats would otherwise bring the count to ten with slots still empty.
    if (seeds[shape].empty()) {
      seeds[shape] = seed;
      ++found;
    }
  }
  return seeds;
}

TEST(Avatar, EyesFitAndColoursContrastForEveryShape) {
  const auto seeds = one_seed_per_shape();
  for (int shape = 0; shape < 10; ++shape) {
    ASSERT_FALSE(seeds[shape].empty()) << shape;
    const AvatarModel m = avatar_model(seeds[shape]);
    const double k = m.fit_scale;
    // Measures the eye's half-diagonal plus its shifts against the eye box, on both axes. With
    // scale 1, half-diagonal 3, gaze 1 and 1, offset 5, no eye_dy and a box of 20 by 16, the
    // ratios are 9/20 and 4/16, so q is about 0.51.
    const double e = std::hypot(k * m.eye_w, k * m.eye_h);
    const double q = std::hypot((e + std::abs(k * m.gaze_x) + k * m.eye_offset) / m.eye_box_x,
                                (e + std::abs(k * m.gaze_y) + std::abs(k * m.eye_dy)) / m.eye_box_y);
    EXPECT_LE(q, 0.9 + 1e-9) << shape;
    // Black and white pass whatever their ratio, because the contrast search falls back to them
    // when its target is out of reach.
    auto extreme = [](const Oklch& c) { return c.l == 0.0 || c.l == 1.0; };
    const Oklch light{0.965, 0.01, m.body.h};
    EXPECT_TRUE(contrast_ratio(m.body, light) >= 1.25 || extreme(m.body)) << shape;
    EXPECT_TRUE(contrast_ratio(m.eye_colour, m.body) >= 4.5 || extreme(m.eye_colour)) << shape;
    EXPECT_GE(contrast_ratio(m.c1, Oklch{0.145, 0, 0}), 1.5) << shape;
  }
}

TEST(Avatar, ContrastSearchFallsBackToTheBetterOfBlackAndWhite) {
  const Oklch grey{0.6, 0, 0};
  EXPECT_GE(contrast_ratio(ensure_contrast({0.62, 0.1, 40}, grey, 3.0), grey), 3.0);
  // No colour reaches 25 against this grey, so the result must be the fallback: no chroma and a
  // lightness of exactly 0 or 1.
  const Oklch impossible = ensure_contrast({0.6, 0, 0}, grey, 25.0);
  EXPECT_EQ(impossible.c, 0.0);
  EXPECT_TRUE(impossible.l == 0.0 || impossible.l == 1.0);
  EXPECT_EQ(hex_colour({1, 0, 0}), "#ffffff");
  EXPECT_EQ(hex_colour({0, 0, 0}), "#000000");
}

// Fixed pictures: a change to any rule, label or number form shows here.
TEST(Avatar, GoldenPictures) {
  EXPECT_EQ(avatar_svg(""),
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><g fill="#e9d0d6"><path d="M75.75 42.91C82.36 68.03 80.24 71.97 56.88 78.12C33.51 84.27 29.73 81.88 23.12 56.76C16.51 31.64 18.62 27.7 41.99 21.55C65.36 15.4 69.14 17.79 75.75 42.91Z"/></g><g fill="#170c0f"><path d="M41.36 45.19C42.62 51.42 42.58 51.6 39.93 52.13C37.28 52.66 37.18 52.51 35.93 46.29C34.67 40.06 34.71 39.88 37.36 39.35C40.01 38.82 40.11 38.96 41.36 45.19Z"/><path d="M59.61 44.26C60.88 50.23 60.84 50.4 58.22 50.96C55.61 51.52 55.51 51.38 54.24 45.41C52.97 39.44 53 39.27 55.62 38.71C58.24 38.15 58.34 38.3 59.61 44.26Z"/></g></svg>)svg");
  EXPECT_EQ(avatar_svg("Bexa"),
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><g fill="#95ee89"><path d="M84.15 51.41C84.19 60.25 74.53 73.26 65.63 78.12C56.73 82.97 38.79 85 30.76 80.55C22.74 76.1 17.06 60.45 17.48 51.41C17.9 42.36 25.28 30.68 33.27 26.28C41.26 21.89 56.94 20.85 65.42 25.04C73.9 29.23 84.12 42.56 84.15 51.41Z"/></g><g fill="#0a1209"><path d="M45.19 46.92C44.99 56.01 44.97 56.06 41.43 55.99C37.88 55.91 37.87 55.86 38.06 46.77C38.26 37.68 38.28 37.63 41.82 37.71C45.37 37.79 45.39 37.84 45.19 46.92Z"/><path d="M62.07 47.15C61.83 56.06 61.81 56.11 58.76 56.03C55.71 55.94 55.7 55.89 55.94 46.98C56.19 38.06 56.21 38.01 59.26 38.1C62.3 38.18 62.32 38.23 62.07 47.15Z"/></g></svg>)svg");
}

TEST(Avatar, EveryPictureParsesWithRsvgConvert) {
  halvo::testing::TempDir dir;
  auto seeds = one_seed_per_shape();
  seeds.push_back("");
  seeds.push_back("Bexa");
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string svg = dir.write("a" + std::to_string(i) + ".svg", avatar_svg(seeds[i]));
    const std::string png = dir / ("a" + std::to_string(i) + ".png");
    EXPECT_EQ(std::system(("rsvg-convert -w 64 -o " + png + " " + svg + " 2>/dev/null").c_str()), 0) << seeds[i];
    std::ifstream in(png, std::ios::binary);
    // Zero-filled, so a missing or short file fails the comparison below. The PNG signature has
    // its letters at bytes 1 to 3, after a non-ASCII byte.
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << seeds[i];
  }
}

}  // namespace
}  // namespace halvo::avatar
