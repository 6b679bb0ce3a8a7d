/*
 * Checks where each fit mode puts an image inside given bounds, including offset bounds and a NaN
 * width.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "glaze/image/object_fit.h"

namespace glaze {
namespace {
namespace object_fit_test {

TEST(GlazeImageObjectFit, PlacesTheImageAsEachModeSays) {
  struct Case {
    ObjectFit fit;
    Size<int> image;
    Bounds<float> expected;
  };
  // For a 400x200 image, Contain scales by 0.25 to 100x50 and centres it at y = 25, while Cover
  // scales by 0.5 to 200x100 and starts at x = -50. None keeps the origin instead of centring.
  Bounds<float> square{{0, 0}, {100, 100}};
  std::vector<Case> cases = {
      {ObjectFit::Fill, {400, 200}, {{0, 0}, {100, 100}}},
      {ObjectFit::Contain, {400, 200}, {{0, 25}, {100, 50}}},
      {ObjectFit::Contain, {200, 400}, {{25, 0}, {50, 100}}},
      {ObjectFit::Cover, {400, 200}, {{-50, 0}, {200, 100}}},
      {ObjectFit::ScaleDown, {40, 20}, {{30, 40}, {40, 20}}},
      {ObjectFit::ScaleDown, {400, 200}, {{0, 25}, {100, 50}}},
      {ObjectFit::None, {40, 20}, {{0, 0}, {40, 20}}},
  };
  for (const auto& c : cases) EXPECT_EQ(get_bounds(c.fit, square, c.image), c.expected) << static_cast<int>(c.fit);
  Bounds<float> offset{{10, 20}, {100, 100}};
  EXPECT_EQ(get_bounds(ObjectFit::Contain, offset, {400, 200}), (Bounds<float>{{10, 45}, {100, 50}}));
}

TEST(GlazeImageObjectFit, ScaleDownNeverTakesNanAsFitting) {
  Bounds<float> nan_bounds{{0, 0}, {std::nanf(""), 100}};
  Bounds<float> placed = get_bounds(ObjectFit::ScaleDown, nan_bounds, {40, 20});
  // Comparisons with NaN are false, so a test for "too large" would let the image keep its width
  // of 40. A NaN width passes here, since NaN differs from 40.
  EXPECT_NE(placed.size.width, 40);
}

}  // namespace object_fit_test
}  // namespace
}  // namespace glaze
