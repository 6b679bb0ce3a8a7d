#pragma once
// The contour mask filler: exact-area anti-aliased coverage of closed polygons with the
// even-odd rule, written into an 8-bit mask.
//
// Each edge adds, to the cells it passes, the signed area it sweeps towards the right; a
// running sum along the row then gives each pixel's winding integrated over its area. Folding
// that value with the even-odd rule gives the exact covered share wherever at most two
// winding values meet inside a pixel, which holds for simple outlines with holes.

#include <cstdint>
#include <vector>

#include "glaze/contour/geometry.h"

namespace glaze::contour {

struct CoverageEdge {
  Point from;
  Point to;
};

class CoveragePath {
 public:
  void move_to(Point p);
  void line_to(Point p);
  void cubic_to(Point c1, Point c2, Point to, float tolerance);
  void close();
  void translate(float dx, float dy);
  bool finite() const;
  const std::vector<CoverageEdge>& edges() const { return edges_; }

 private:
  std::vector<CoverageEdge> edges_;
  Point start_;
  Point current_;
  bool open_ = false;
};

// Fills `path` into `mask` (width by height bytes, zeroed by the caller).
void fill_coverage(const CoveragePath& path, std::uint32_t width, std::uint32_t height, std::uint8_t* mask);

}  // namespace glaze::contour
