/*
 * Builds contours, scaled contours and mask requests in steps that feed one another: points or
 * segments become a `Contour`, `scaled` turns it into an entry, and the request helpers wrap
 * entries into a chain. Each contour-building step reports a failure through `EXPECT_TRUE`, as
 * gtest's `ASSERT_` macros cannot be used in functions that return a value.
 */
#pragma once
// Small outlines shared by the contour tests.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "glaze/contour/contour.h"
#include "glaze/contour/mask.h"

namespace glaze::contour::testing {

inline std::vector<Point> rectangle_points(float x, float y, float w, float h) {
  // Runs top left, top right, bottom right, bottom left, without repeating the first point.
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

inline Contour polygon(std::vector<Point> points) {
  auto contour = Contour::from_points(std::move(points));
  EXPECT_TRUE(contour.has_value()) << (contour ? "" : contour.error().message);
  return *contour;
}

inline Contour rectangle(float x, float y, float w, float h) { return polygon(rectangle_points(x, y, w, h)); }

// A rounded rectangle from four lines and four quarter-circle cubics.
inline Contour rounded_rectangle(float x, float y, float w, float h, float r) {
  // The usual arm length for a cubic that approximates a quarter circle; a radius of 8 gives about
  // 4.42.
  const float k = 0.5522847498f * r;
  std::vector<ContourSegment> s{
      ContourLine{{x + w - r, y}},
      ContourCubic{{x + w - r + k, y}, {x + w, y + r - k}, {x + w, y + r}},
      ContourLine{{x + w, y + h - r}},
      ContourCubic{{x + w, y + h - r + k}, {x + w - r + k, y + h}, {x + w - r, y + h}},
      ContourLine{{x + r, y + h}},
      ContourCubic{{x + r - k, y + h}, {x, y + h - r + k}, {x, y + h - r}},
      ContourLine{{x, y + r}},
      ContourCubic{{x, y + r - k}, {x + r - k, y}, {x + r, y}},
  };
  // Starts where the last cubic ends, so the outline closes without an extra edge.
  auto contour = Contour::from_controls({x + r, y}, std::move(s));
  EXPECT_TRUE(contour.has_value()) << (contour ? "" : contour.error().message);
  return *contour;
}

inline ScaledContour scaled(const Contour& contour, float scale = 1) {
  auto result = Contour::scaled(contour, scale);
  EXPECT_TRUE(result.has_value());
  return *result;
}

inline ContourMaskRequest request_of(std::vector<ScaledContour> entries) {
  ContourMaskRequest request;
  // The list is shared and const, so copies of a request can point at the same entries.
  request.entries = std::make_shared<const std::vector<ScaledContour>>(std::move(entries));
  return request;
}

inline ContourMaskRequest shadow_request_of(std::vector<ScaledContour> entries, float dx, float dy, float blur) {
  ContourMaskRequest request = request_of(std::move(entries));
  request.shadow = 1;
  request.shadow_offset_x = dx;
  request.shadow_offset_y = dy;
  request.shadow_blur = blur;
  return request;
}

}  // namespace glaze::contour::testing
