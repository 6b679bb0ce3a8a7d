#pragma once
// Builds triangle paths from move, line, cubic and close commands: filled (odd winding, so
// sub-paths inside others come out as holes) or stroked (miter joins, butt caps).

#include <cstddef>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/geometry.h"

namespace glaze::contour {

inline constexpr float kPathDefaultTolerance = 0.1f;
inline constexpr float kPathStrokeMiterLimit = 4.0f;
// A cubic is never split into more chords than this, however large it is.
inline constexpr std::size_t kMaxCubicFlatteningChords = 256;

struct PathVertex {
  Point position;
  Point st;  // curve coordinates; (0, 1) marks a plain triangle
  Bounds content_mask;
};

// The triangle list of a path, three vertices per triangle, with the union of their positions.
struct Path {
  Bounds bounds;
  std::vector<PathVertex> vertices;
};

// An affine map: x' = a x + c y + e, y' = b x + d y + f.
struct PathTransform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

enum class PathCommandKind { move, line, cubic, close };

struct PathCommand {
  PathCommandKind kind;
  Point control1;
  Point control2;
  Point to;
};

class PathBuilder {
 public:
  // Fill style with tolerance 0.1.
  PathBuilder() = default;
  static PathBuilder stroke(float line_width);

  PathBuilder& move_to(Point point);
  PathBuilder& line_to(Point point);
  PathBuilder& cubic_bezier_to(Point control1, Point control2, Point to);
  PathBuilder& close();
  PathBuilder& transform(const PathTransform& transform);

  halvo::Result<Path> build() const;

  const std::vector<PathCommand>& commands() const { return commands_; }

 private:
  std::vector<PathCommand> commands_;
  bool open_ = false;
  Point start_;
  Point current_;
  std::optional<float> stroke_width_;
  float tolerance_ = kPathDefaultTolerance;
  std::optional<PathTransform> transform_;
};

// Appends the points of the cubic from `from` (exclusive) to `to` (inclusive), split into
// uniform chords whose distance from the curve stays within `tolerance`.
void flatten_cubic(Point from, Point control1, Point control2, Point to, float tolerance,
                   std::vector<Point>& out);

}  // namespace glaze::contour
