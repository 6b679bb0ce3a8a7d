#pragma once
// The parametric outlines the interface draws its trays, sheets and panels with, each built in
// the rounded or the squared shape family. In the squared family every shape is a rectangle
// with corners of at most 2 pixels radius.
//
//   auto tray = SourceShape::build(RoundedTray{12}, bounds, /*squared=*/false);  // Result<Contour>

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "foundation/result.h"
#include "glaze/contour/contour.h"
#include "glaze/window/geometry.h"

namespace halvo::shapes {

using Rect = glaze::Bounds<float>;
using Reveal = std::optional<std::pair<double, double>>;  // (horizontal, vertical)

// Corner order throughout: top-left, top-right, bottom-right, bottom-left.
struct RoundedTray {
  double radius = 0;
  friend bool operator==(const RoundedTray&, const RoundedTray&) = default;
};
struct ContinuousTray {
  double radius = 0;
  friend bool operator==(const ContinuousTray&, const ContinuousTray&) = default;
};
// A panel inside a frame whose corners have radius `depth`: corners near the frame's follow it.
struct Crown {
  Rect frame;
  double depth = 0;
  double radius = 0;
  std::array<bool, 4> corners{};
  friend bool operator==(const Crown&, const Crown&) = default;
};
struct Seat {
  std::array<Reveal, 4> reveals;
  double seat_radius = 0;
  double radius = 0;
  friend bool operator==(const Seat&, const Seat&) = default;
};
// A sheet whose corners are concentric with an outer corner of radius + offset drawn `offset`
// outside the bounds, inset `inset` from them.
struct StackedSheet {
  double radius = 0;
  double offset = 0;
  double inset = 0;
  friend bool operator==(const StackedSheet&, const StackedSheet&) = default;
};
// A four-pixel band around the bounds with a stacked sheet of `rect` cut out of it.
struct Halo {
  Rect rect;
  double radius = 0;
  double sheet_radius = 0;
  double sheet_offset = 0;
  friend bool operator==(const Halo&, const Halo&) = default;
};

struct SourceShape {
  std::variant<RoundedTray, ContinuousTray, Crown, Seat, StackedSheet, Halo> shape;

  SourceShape(RoundedTray s) : shape(s) {}
  SourceShape(ContinuousTray s) : shape(s) {}
  SourceShape(Crown s) : shape(s) {}
  SourceShape(Seat s) : shape(s) {}
  SourceShape(StackedSheet s) : shape(s) {}
  SourceShape(Halo s) : shape(s) {}

  // Floats compare numerically: a NaN never matches, 0 equals -0.
  friend bool operator==(const SourceShape&, const SourceShape&) = default;

  static Result<glaze::contour::Contour> build(const SourceShape& shape, Rect bounds, bool squared);
};

// The building blocks, for the views that draw an outline of their own.
Result<glaze::contour::Contour> rounded_tray(Rect bounds, double radius);
Result<glaze::contour::Contour> continuous_tray(Rect bounds, double radius);

// The three cubics of the continuous corner of radius `r` in corner coordinates (u from the
// vertical edge, v from the horizontal edge), each as start, control 1, control 2, end.
using CornerPoint = std::array<double, 2>;
using CornerCubic = std::array<CornerPoint, 4>;
std::array<CornerCubic, 3> continuous_profile(double r);

}  // namespace halvo::shapes
