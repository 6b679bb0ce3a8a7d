/*
 * Records drawing commands and, on build, turns them into a triangle list. The commands are first
 * flattened into transformed polylines without repeated neighbouring points, then checked for
 * finite coordinates, and finally either filled through the GLU tessellator or expanded into
 * stroke quads and joins, depending on whether a stroke width is set. Both routes emit through
 * push_triangle and compute the bounds last. Building leaves the recorded commands untouched, so a
 * builder can be extended and built again.
 */
#include "glaze/contour/path_builder.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>

namespace glaze::contour {
namespace {

struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};

// Points are mapped before curves are split, so the tolerance applies in transformed space, and so
// does the stroke width used later.
std::vector<Polyline> flatten(const std::vector<PathCommand>& commands, float tolerance,
                              const std::optional<PathTransform>& transform) {
  auto map = [&](Point p) { return transform ? transform->apply(p) : p; };
  std::vector<Polyline> lines;
  Polyline current;
  auto finish = [&] {
    // A sub-path with fewer than two points draws nothing and is dropped. The reset afterwards
    // matters because the moved-from polyline is reused for the next sub-path.
    if (current.points.size() >= 2) lines.push_back(std::move(current));
    current = Polyline{};
  };
  for (const PathCommand& command : commands) {
    switch (command.kind) {
      case PathCommandKind::move:
        finish();
        current.points.push_back(map(command.to));
        break;
      case PathCommandKind::line:
        current.points.push_back(map(command.to));
        break;
      case PathCommandKind::cubic:
        // Needs a point to start from, which cubic_bezier_to guarantees by recording a move first.
        // The start is passed by value, so growing the same vector can't invalidate it.
        flatten_cubic(current.points.back(), map(command.control1), map(command.control2), map(command.to),
                      tolerance, current.points);
        break;
      case PathCommandKind::close:
        current.closed = true;
        finish();
        break;
    }
  }
  finish();
  for (Polyline& line : lines) {
    // Repeated points would make zero-length segments, for which unit_normal divides by zero.
    auto last = std::unique(line.points.begin(), line.points.end());
    line.points.erase(last, line.points.end());
    // An outline that returns to its start counts as closed even without a close command: (0,0),
    // (4,0), (4,4), (0,0) becomes three points and gets a join at (0,0) when stroked.
    if (line.points.size() > 1 && line.points.front() == line.points.back()) {
      line.points.pop_back();
      line.closed = true;
    }
  }
  return lines;
}

void push_triangle(Path& path, Point a, Point b, Point c) {
  for (Point p : {a, b, c}) path.vertices.push_back(PathVertex{p, Point{0, 1}, Bounds{}});
}

void finish_bounds(Path& path) {
  if (path.vertices.empty()) return;
  float min_x = path.vertices[0].position.x, max_x = min_x;
  float min_y = path.vertices[0].position.y, max_y = min_y;
  for (const PathVertex& v : path.vertices) {
    min_x = std::min(min_x, v.position.x);
    max_x = std::max(max_x, v.position.x);
    min_y = std::min(min_y, v.position.y);
    max_y = std::max(max_y, v.position.y);
  }
  path.bounds = Bounds{{min_x, min_y}, {max_x - min_x, max_y - min_y}};
}

// --- fill: the GLU tessellator with the odd winding rule -------------------------------------

struct Tessellation {
  // GLU keeps the pointers it is given until the polygon ends; a vector would move its elements
  // while growing, a deque does not when appending at the back.
  std::deque<std::array<double, 3>> vertices;  // stable addresses for the tessellator
  std::vector<const double*> triangle;         // vertices of the triangle being emitted
  Path* path = nullptr;
  GLenum error = 0;
};

void GLAPIENTRY on_begin(GLenum, void*) {}
void GLAPIENTRY on_edge_flag(GLboolean, void*) {}  // its presence asks for plain triangles
// Vertices arrive one at a time and are gathered in threes. This works because the edge flag
// callback rules out fans and strips.
void GLAPIENTRY on_vertex(void* vertex, void* data) {
  auto* t = static_cast<Tessellation*>(data);
  t->triangle.push_back(static_cast<const double*>(vertex));
  if (t->triangle.size() == 3) {
    auto point = [](const double* v) { return Point{static_cast<float>(v[0]), static_cast<float>(v[1])}; };
    push_triangle(*t->path, point(t->triangle[0]), point(t->triangle[1]), point(t->triangle[2]));
    t->triangle.clear();
  }
}
void GLAPIENTRY on_end(void* data) { static_cast<Tessellation*>(data)->triangle.clear(); }
void GLAPIENTRY on_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  auto* t = static_cast<Tessellation*>(data);
  // Called where edges cross or points coincide, so GLU needs a new vertex that outlives this
  // call. The blend weights are ignored because a vertex carries nothing but its position.
  t->vertices.push_back({coords[0], coords[1], 0.0});
  *out = t->vertices.back().data();
}
void GLAPIENTRY on_error(GLenum error, void* data) {
  auto* t = static_cast<Tessellation*>(data);
  // Keeps the first error, the one tessellate_fill reports.
  if (t->error == 0) t->error = error;
}

halvo::Result<Path> tessellate_fill(const std::vector<Polyline>& lines) {
  Path path;
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return halvo::fail("path tessellation failed: out of memory");
  Tessellation t;
  t.path = &path;
  // All polylines go into one polygon so that winding is counted across them: a point inside two
  // nested outlines has an even count and stays empty.
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  // Fixes the plane, sparing GLU from deriving a normal from the points.
  gluTessNormal(tess, 0, 0, 1);
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(on_begin));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(on_edge_flag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(on_vertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(on_end));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(on_combine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(on_error));
  gluTessBeginPolygon(tess, &t);
  for (const Polyline& line : lines) {
    // Fewer than three points enclose no area. The closed flag is not consulted, since GLU joins
    // the last point to the first anyway.
    if (line.points.size() < 3) continue;
    gluTessBeginContour(tess);
    for (Point p : line.points) {
      t.vertices.push_back({p.x, p.y, 0.0});
      // The same address serves as coordinates and as vertex data, which is how on_vertex gets the
      // position back.
      gluTessVertex(tess, t.vertices.back().data(), t.vertices.back().data());
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  // Read only after the polygon has ended, because callbacks still run during that call. On an
  // error the triangles collected so far are discarded.
  if (t.error != 0) {
    const auto* text = reinterpret_cast<const char*>(gluErrorString(t.error));
    return halvo::fail(std::string("path tessellation failed: ") + (text ? text : "unknown error"));
  }
  finish_bounds(path);
  return path;
}

// --- stroke: quads per segment, miter joins (bevel past the limit), butt caps ----------------

struct Vec {
  double x, y;
};
Vec sub(Point a, Point b) { return {double(a.x) - b.x, double(a.y) - b.y}; }
Point offset(Point p, Vec n, double scale) {
  return {static_cast<float>(p.x + n.x * scale), static_cast<float>(p.y + n.y * scale)};
}
// The direction turned by a quarter: (0,0) to (10,0) gives (0,1). The points must differ, which
// flatten ensures for neighbours.
Vec unit_normal(Point from, Point to) {
  Vec d = sub(to, from);
  double length = std::hypot(d.x, d.y);
  return {-d.y / length, d.x / length};
}

// Fills the wedge that two segment quads leave open on the outer side of a turn; on the inner side
// the quads already overlap.
void stroke_join(Path& path, Point vertex, Vec n0, Vec n1, double half) {
  double cross = n0.x * n1.y - n0.y * n1.x;
  double dot = n0.x * n1.x + n0.y * n1.y;
  if (std::abs(cross) < 1e-12 && dot > 0) return;  // straight on
  // A positive cross product means the path turns towards its normals, so the gap lies on the
  // opposite side.
  double side = cross > 0 ? -1.0 : 1.0;          // the outer side of the turn
  Point outer0 = offset(vertex, n0, side * half);
  Point outer1 = offset(vertex, n1, side * half);
  Vec m{n0.x + n1.x, n0.y + n1.y};
  double m_length = std::hypot(m.x, m.y);
  double cos_half = m_length / 2;  // cosine of half the turn
  // The tip lies half / cos_half from the vertex. For a right angle and width 2, cos_half is 0.707
  // and the tip is 1.414 away. The limit of 4 allows turns up to about 151 degrees; sharper ones
  // get a bevel. A full reversal has m_length near 0, and testing that first avoids the division.
  if (m_length > 1e-12 && 1.0 / cos_half <= kPathStrokeMiterLimit) {
    Point tip = offset(vertex, Vec{m.x / m_length, m.y / m_length}, side * half / cos_half);
    push_triangle(path, vertex, outer0, tip);
    push_triangle(path, vertex, tip, outer1);
  } else {
    push_triangle(path, vertex, outer0, outer1);
  }
}

Path tessellate_stroke(const std::vector<Polyline>& lines, float width) {
  Path path;
  double half = width / 2.0;
  for (const Polyline& line : lines) {
    const auto& pts = line.points;
    std::size_t n = pts.size();
    if (n < 2) continue;
    // Two points marked closed are still one segment; treating them as a loop would draw it twice.
    bool closed = line.closed && n >= 3;
    std::size_t segments = closed ? n : n - 1;
    std::vector<Vec> normals(segments);
    for (std::size_t i = 0; i < segments; ++i) normals[i] = unit_normal(pts[i], pts[(i + 1) % n]);
    for (std::size_t i = 0; i < segments; ++i) {
      Point a = pts[i], b = pts[(i + 1) % n];
      Point a0 = offset(a, normals[i], half), a1 = offset(a, normals[i], -half);
      Point b0 = offset(b, normals[i], half), b1 = offset(b, normals[i], -half);
      push_triangle(path, a0, b0, a1);
      push_triangle(path, a1, b0, b1);
    }
    // Joins go between consecutive segments only, so the ends of an open line stay cut off square.
    // A closed line of four points gets joins at points 1 to 3 here and at point 0 below.
    for (std::size_t i = 1; i < segments; ++i) stroke_join(path, pts[i], normals[i - 1], normals[i], half);
    if (closed) stroke_join(path, pts[0], normals[segments - 1], normals[0], half);
  }
  finish_bounds(path);
  return path;
}

}  // namespace

void flatten_cubic(Point p0, Point p1, Point p2, Point p3, float tolerance, std::vector<Point>& out) {
  double ddx = std::max(std::abs(double(p0.x) - 2.0 * p1.x + p2.x), std::abs(double(p1.x) - 2.0 * p2.x + p3.x));
  double ddy = std::max(std::abs(double(p0.y) - 2.0 * p1.y + p2.y), std::abs(double(p1.y) - 2.0 * p2.y + p3.y));
  // A chord spanning 1/n of the curve strays at most bend / (8 n^2), which solved for n gives the
  // count below. Controls (0,0), (0,10), (10,10), (10,0) at tolerance 0.1 give a bend of about
  // 84.9 and 11 chords.
  double bend = 6.0 * std::hypot(ddx, ddy);  // bound on the second derivative
  // The lower bound on the tolerance keeps a zero or negative one from breaking the division and
  // the root.
  double wanted = std::ceil(std::sqrt(bend / (8.0 * std::max(double(tolerance), 1e-6))));
  std::size_t chords = 1;
  if (std::isfinite(wanted) && wanted > 1)
    chords = static_cast<std::size_t>(std::min(wanted, double(kMaxCubicFlatteningChords)));
  for (std::size_t k = 1; k <= chords; ++k) {
    if (k == chords) {
      // The end point is copied, not evaluated, so rounding can't open a gap or hide a return to
      // the start from flatten.
      out.push_back(p3);
      break;
    }
    double t = double(k) / double(chords), u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back(Point{static_cast<float>(a * p0.x + b * p1.x + c * p2.x + d * p3.x),
                        static_cast<float>(a * p0.y + b * p1.y + c * p2.y + d * p3.y)});
  }
}

PathBuilder PathBuilder::stroke(float line_width) {
  PathBuilder builder;
  builder.stroke_width_ = line_width;
  return builder;
}

PathBuilder& PathBuilder::move_to(Point point) {
  commands_.push_back({PathCommandKind::move, {}, {}, point});
  open_ = true;
  start_ = current_ = point;
  return *this;
}

PathBuilder& PathBuilder::line_to(Point point) {
  // After a close, or on a new builder, a line starts a new sub-path at its target and draws
  // nothing, whereas a curve starts from current_.
  if (!open_) return move_to(point);
  commands_.push_back({PathCommandKind::line, {}, {}, point});
  current_ = point;
  return *this;
}

PathBuilder& PathBuilder::cubic_bezier_to(Point control1, Point control2, Point to) {
  if (!open_) move_to(current_);
  commands_.push_back({PathCommandKind::cubic, control1, control2, to});
  current_ = to;
  return *this;
}

PathBuilder& PathBuilder::close() {
  if (!open_) return *this;
  commands_.push_back({PathCommandKind::close, {}, {}, start_});
  open_ = false;
  // Puts the position back at the start, where a curve that follows the close will begin.
  current_ = start_;
  return *this;
}

// Replaces any earlier transform instead of combining with it, and applies to the whole path,
// including commands recorded before this call.
PathBuilder& PathBuilder::transform(const PathTransform& transform) {
  transform_ = transform;
  return *this;
}

halvo::Result<Path> PathBuilder::build() const {
  std::vector<Polyline> lines = flatten(commands_, tolerance_, transform_);
  // Checked after mapping, because a transform can overflow finite input. Stroke normals and the
  // bounds both depend on finite points.
  for (const Polyline& line : lines)
    for (Point p : line.points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return halvo::fail("path tessellation failed: nonfinite point");
  if (stroke_width_) {
    if (!(std::isfinite(*stroke_width_) && *stroke_width_ > 0))
      return halvo::fail("path tessellation failed: invalid stroke width");
    return tessellate_stroke(lines, *stroke_width_);
  }
  return tessellate_fill(lines);
}

}  // namespace glaze::contour
