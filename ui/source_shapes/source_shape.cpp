/*
 * Turns shape descriptions into contours placed at the given bounds. SourceShape::build picks a
 * builder by the kind of shape and the family. Continuous corners are worked out once in corner
 * coordinates, and map() then mirrors them into the four corners of the rectangle. The two tray
 * builders emit lines and cubics, while crowns, seats and sheets sample the corner curve into
 * polylines. Unusable sizes and numbers come back as failed Results, and the first failure ends
 * the build.
 */
#include "ui/source_shapes/source_shape.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace halvo::shapes {

using glaze::contour::AnalyticOutline;
using glaze::contour::Contour;
using glaze::contour::ContourCubic;
using glaze::contour::ContourLine;
using glaze::contour::ContourSegment;
using Point = glaze::contour::Point;

namespace {

constexpr std::string_view kInvalidBounds = "invalid source contour bounds";
constexpr std::string_view kInvalidRoundedRadius = "invalid rounded tray radius";
constexpr std::string_view kInvalidContinuousRadius = "invalid source continuous radius";
constexpr std::string_view kInvalidCornerInset = "invalid source corner inset";
constexpr std::string_view kInvalidSeatReveal = "invalid source seat reveal";
constexpr std::string_view kInvalidCrown = "invalid source crown";
constexpr std::string_view kInvalidSheet = "invalid source stacked sheet";
constexpr std::string_view kInvalidSheetInset = "invalid source stacked sheet inset";
constexpr std::string_view kInvalidSheetOffset = "invalid source sheet offset";

// Cubic handle length of a circular quarter, 4(sqrt(2) - 1)/3 in single precision.
constexpr float kCircleHandle = 0.55228478f;
// A seat corner follows its frame only when at least this much of the frame's radius is left.
constexpr double kMinSeatRadiusLeft = 6;
constexpr double kDerivativeFloor = 2.220446049250313e-16;
constexpr int kProfileSamples = 16;
constexpr double kHaloWidth = 4;

// The profile's constants, each the single-precision number nearest to its short value.
constexpr double kA = 1.5286649465560913, kB = 1.0884900093078613, kC = 0.8684070110321045,
                 kD = 0.07491140067577362, kE = 0.6314939856529236, kF = 0.16906000673770905,
                 kG = 0.3728240132331848;

Result<void> check_bounds(const Rect& r) {
  const bool finite = std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
                      std::isfinite(r.size.height);
  if (!finite || !(r.size.width > 0) || !(r.size.height > 0)) return fail(std::string(kInvalidBounds));
  return {};
}

bool non_negative(double v) { return std::isfinite(v) && !(v < 0); }
bool positive(double v) { return std::isfinite(v) && v > 0; }
// NaN and both infinities give 0, not 2; -3 gives 0 and 12 gives 2. The result is always a radius
// that rounded_tray accepts.
double clamp2(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 2.0) : 0.0; }

Rect grow(const Rect& r, double g) {
  const float f = static_cast<float>(g);
  return Rect{{r.origin.x - f, r.origin.y - f}, {r.size.width + 2 * f, r.size.height + 2 * f}};
}
// The size can turn negative: 10 wide shrunk by 6 is -2 wide. The result has to pass check_bounds
// before an outline is built on it.
Rect shrink(const Rect& r, double g) { return grow(r, -g); }

AnalyticOutline descriptor(const Rect& r, float radius, float inset, bool continuous, bool exact) {
  return AnalyticOutline{r.origin.x, r.origin.y, r.size.width, r.size.height, radius, inset,
                         static_cast<std::uint8_t>(continuous), static_cast<std::uint8_t>(exact)};
}

// A point in corner coordinates of corner `corner` mapped into `r`.
Point map(const Rect& r, int corner, double u, double v) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  // Corners 1 and 3 mirror one axis only, which reverses the direction of travel. A walk around
  // the whole outline must therefore take their points in the opposite order from corners 0 and 2.
  switch (corner) {
    case 0: return {static_cast<float>(x + u), static_cast<float>(y + v)};
    case 1: return {static_cast<float>(x + w - u), static_cast<float>(y + v)};
    case 2: return {static_cast<float>(x + w - u), static_cast<float>(y + h - v)};
    default: return {static_cast<float>(x + u), static_cast<float>(y + h - v)};
  }
}

Result<Contour> plain_rectangle(const Rect& r) {
  const float x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  Contour c = HALVO_TRY(Contour::from_points({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}));
  return Contour::with_analytic_outline(std::move(c), descriptor(r, 0, 0, false, false));
}

CornerPoint at(const CornerCubic& c, double t) {
  const double s = 1 - t;
  CornerPoint p{};
  for (int k = 0; k < 2; ++k)
    p[k] = s * s * s * c[0][k] + 3 * s * s * t * c[1][k] + 3 * s * t * t * c[2][k] + t * t * t * c[3][k];
  return p;
}
CornerPoint derivative(const CornerCubic& c, double t) {
  const double s = 1 - t;
  CornerPoint d{};
  for (int k = 0; k < 2; ++k)
    d[k] = 3 * s * s * (c[1][k] - c[0][k]) + 6 * s * t * (c[2][k] - c[1][k]) + 3 * t * t * (c[3][k] - c[2][k]);
  return d;
}
// Walking the profile from the vertical edge to the horizontal one, this normal points into the
// shape. The floor keeps a zero derivative from dividing by zero; the normal is then zero and an
// offset leaves the point in place.
CornerPoint unit_normal(const CornerPoint& d) {
  const double length = std::max(std::hypot(d[0], d[1]), kDerivativeFloor);
  return {-d[1] / length, d[0] / length};
}
CornerCubic reversed(const CornerCubic& c) { return {c[3], c[2], c[1], c[0]}; }

// The corner reaches kA times the radius along each edge, so radius 10 starts about 15.29 from the
// corner, not 10. The last cubic mirrors the first across the diagonal and the middle one joins
// them. Coordinates are rounded to single precision after scaling.
std::array<CornerCubic, 3> profile_from_constants(double r) {
  const auto p = [r](double u, double v) { return CornerPoint{static_cast<float>(u * r), static_cast<float>(v * r)}; };
  return {{{p(0, kA), p(0, kB), p(0, kC), p(kD, kE)},
           {p(kD, kE), p(kF, kG), p(kG, kF), p(kE, kD)},
           {p(kE, kD), p(kC, 0), p(kB, 0), p(kA, 0)}}};
}

// Offsets the profile inwards by `inset` and moves it back by the inset along both axes.
Result<std::vector<CornerPoint>> corner_polyline(double r, double inset) {
  if (!non_negative(inset)) return fail(std::string(kInvalidCornerInset));
  if (r == 0) return std::vector<CornerPoint>{{0, 0}};
  const auto profile = continuous_profile(r);
  std::vector<CornerPoint> points;
  for (int c = 0; c < 3; ++c)
    for (int i = c == 0 ? 0 : 1; i <= kProfileSamples; ++i) {
      const double t = static_cast<double>(i) / kProfileSamples;
      const CornerPoint p = at(profile[c], t);
      const CornerPoint n = unit_normal(derivative(profile[c], t));
      points.push_back({p[0] + n[0] * inset - inset, p[1] + n[1] * inset - inset});
    }
  // At both ends the offset and the move back cancel except for rounding; exact zeros keep the
  // ends on the sides of the rectangle.
  points.front()[0] = 0;
  points.back()[1] = 0;
  return points;
}

// A corner follows the seat's curve when its reveal leaves enough radius, and otherwise uses the
// plain radius. The larger reveal decides: seat radius 26 with reveals 4 and 8 leaves 18, so the
// profile of 26 is offset by 8.
Result<Contour> seated_tray(const Rect& bounds, double seat_radius, double radius, const std::array<Reveal, 4>& reveals) {
  HALVO_TRY(check_bounds(bounds));
  const double half = std::min<double>(bounds.size.width, bounds.size.height) / 2;
  std::array<std::vector<CornerPoint>, 4> corners;
  for (int i = 0; i < 4; ++i) {
    std::vector<CornerPoint> points;
    if (!reveals[i]) {
      points = HALVO_TRY(corner_polyline(radius, 0));
    } else {
      const auto [p, q] = *reveals[i];
      if (!non_negative(p) || !non_negative(q)) return fail(std::string(kInvalidSeatReveal));
      const double m = std::max(p, q);
      points = seat_radius - m >= kMinSeatRadiusLeft ? HALVO_TRY(corner_polyline(seat_radius, m))
                                                     : HALVO_TRY(corner_polyline(radius, 0));
    }
    const double extent = std::max(points.front()[1], points.back()[0]);
    // Corners reaching past the middle of the short side would overlap, so the whole corner is
    // scaled to reach exactly half. With half = 20 and a reach of 40, each coordinate is halved.
    if (extent > half)
      for (auto& p : points) p = {p[0] * half / extent, p[1] * half / extent};
    corners[i] = std::move(points);
  }
  std::vector<Point> ring;
  // The ring starts on the top edge and comes back to this same point at the end of corner 0.
  // Corners 1 and 3 run backwards to keep one direction.
  ring.push_back(map(bounds, 0, corners[0].back()[0], corners[0].back()[1]));
  for (auto it = corners[1].rbegin(); it != corners[1].rend(); ++it) ring.push_back(map(bounds, 1, (*it)[0], (*it)[1]));
  for (const auto& p : corners[2]) ring.push_back(map(bounds, 2, p[0], p[1]));
  for (auto it = corners[3].rbegin(); it != corners[3].rend(); ++it) ring.push_back(map(bounds, 3, (*it)[0], (*it)[1]));
  for (const auto& p : corners[0]) ring.push_back(map(bounds, 0, p[0], p[1]));
  return Contour::from_points(std::move(ring));
}

Result<Contour> crown(const Rect& bounds, const Crown& c) {
  HALVO_TRY(check_bounds(c.frame));
  HALVO_TRY(check_bounds(bounds));
  if (!positive(c.depth)) return fail(std::string(kInvalidCrown));
  const double left = static_cast<double>(bounds.origin.x) - c.frame.origin.x;
  const double top = static_cast<double>(bounds.origin.y) - c.frame.origin.y;
  const double right = (static_cast<double>(c.frame.origin.x) + c.frame.size.width) -
                       (static_cast<double>(bounds.origin.x) + bounds.size.width);
  const double bottom = (static_cast<double>(c.frame.origin.y) + c.frame.size.height) -
                        (static_cast<double>(bounds.origin.y) + bounds.size.height);
  const std::array<std::pair<double, double>, 4> distances{{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
  std::array<Reveal, 4> reveals;
  for (int i = 0; i < 4; ++i) {
    const auto [dx, dy] = distances[i];
    // An overhang of up to half a unit still counts as inside and is clamped to 0, since
    // seated_tray refuses negative reveals. With depth 26, gaps of 8 and 4 leave 18 and the corner
    // follows the frame; a gap of 21 leaves 5 and it does not.
    if (c.corners[i] && std::min(dx, dy) >= -0.5 && c.depth - std::max(dx, dy) >= kMinSeatRadiusLeft)
      reveals[i] = std::pair{std::max(dx, 0.0), std::max(dy, 0.0)};
  }
  return seated_tray(bounds, c.depth, c.radius, reveals);
}

// The corner curve of a sheet: the outer corner's profile offset inwards by `s`, cut at the
// diagonal and mirrored across it.
std::vector<CornerPoint> sheet_corner(const std::array<CornerCubic, 3>& q, double s) {
  struct Sample {
    CornerPoint p;
    CornerPoint n;
  };
  std::vector<Sample> kept;
  // Walks from the horizontal edge to the vertical one, so u shrinks while v grows; the diagonal
  // cut and the progress test below rely on this.
  for (int c = 2; c >= 0; --c) {
    const CornerCubic walked = reversed(q[c]);
    for (int k = 0; k <= kProfileSamples; ++k) {
      const double t = static_cast<double>(k) / kProfileSamples;
      const CornerPoint p = at(walked, t);
      CornerPoint n = unit_normal(derivative(walked, t));
      if (n[0] + n[1] < 0) n = {-n[0], -n[1]};
      if (!kept.empty() && std::hypot(p[0] - kept.back().p[0], p[1] - kept.back().p[1]) < 1e-6) {
        // At a joint the two normals merge into one whose projection on each of them is 1, so a
        // shift by s ends s away from both pieces. For (1, 0) and (0, 1) the result is (1, 1).
        const CornerPoint m{kept.back().n[0] + n[0], kept.back().n[1] + n[1]};
        const double m2 = m[0] * m[0] + m[1] * m[1];
        if (m2 > 1e-9) kept.back().n = {2 * m[0] / m2, 2 * m[1] / m2};
        continue;
      }
      kept.push_back({p, n});
    }
  }
  // Slightly below s, because rounding can make a point at distance s measure a little less. For s
  // = 8 it is 7.991999.
  const double tau = s - (0.001 * s + 1e-6);
  std::vector<CornerPoint> accepted;
  std::optional<CornerPoint> crossing;
  for (const Sample& sample : kept) {
    const CornerPoint q_point{sample.p[0] + sample.n[0] * s, sample.p[1] + sample.n[1] * s};
    if (q_point[0] < tau || q_point[1] < tau) continue;
    // Where the profile bends tighter than s, the shifted points fold over themselves. Such points
    // lie closer than s to some other sample and are dropped.
    const bool too_close = std::any_of(kept.begin(), kept.end(), [&](const Sample& other) {
      return std::hypot(other.p[0] - q_point[0], other.p[1] - q_point[1]) < tau;
    });
    if (too_close) continue;
    if (q_point[0] <= q_point[1]) {
      if (!accepted.empty()) {
        const CornerPoint& l = accepted.back();
        // Finds where the last step meets the diagonal: from (9, 7) to (7, 8), f = 2 / (2 + 1),
        // giving about (7.67, 7.67). The divisor is above zero because accepted points have u
        // greater than v.
        const double f = (l[0] - l[1]) / ((l[0] - l[1]) - (q_point[0] - q_point[1]));
        crossing = CornerPoint{l[0] + (q_point[0] - l[0]) * f, l[1] + (q_point[1] - l[1]) * f};
      }
      break;
    }
    if (!accepted.empty()) {
      const CornerPoint& l = accepted.back();
      // A point may not go back in u or v beyond the tolerance and must advance in at least one,
      // which keeps loops and repeated points out.
      const bool moves_on = q_point[0] <= l[0] + 1e-9 && q_point[1] >= l[1] - 1e-9 &&
                            (!(q_point[0] > l[0] - 1e-9) || q_point[1] >= l[1] + 1e-9);
      if (!moves_on) continue;
    }
    accepted.push_back(q_point);
  }
  std::vector<CornerPoint> curve = accepted;
  // Without a crossing the curve turns at (s, s), the point s away from both edges.
  curve.push_back(crossing.value_or(CornerPoint{s, s}));
  for (auto it = accepted.rbegin(); it != accepted.rend(); ++it) curve.push_back({(*it)[1], (*it)[0]});
  return curve;
}

// The curve belongs to the bounds grown by o but is offset inwards by s = o + i, so the sides end
// up i inside the bounds. With width 100, o = 4 and i = 1, the sheet is 108 wide and the outline
// 108 - 2 * 5 = 98.
Result<Contour> stacked_sheet(const Rect& bounds, double r, double o, double i) {
  HALVO_TRY(check_bounds(bounds));
  if (!positive(r) || !non_negative(o) || !non_negative(i)) return fail(std::string(kInvalidSheet));
  const Rect inner = shrink(bounds, i);
  HALVO_TRY(check_bounds(inner));
  const double s = o + i;
  if (!std::isfinite(s)) return fail(std::string(kInvalidSheetOffset));
  const Rect sheet = grow(bounds, o);
  const std::vector<CornerPoint> curve = sheet_corner(continuous_profile(r + o), s);
  // Two corners no longer fit on the short side, so a continuous tray takes over, its radius
  // reduced by the inset. With r = 12 and o = 4 a corner reaches about 1.5287 * 16 = 24.46, so
  // this happens when the sheet's short side is under about 48.9.
  if (2 * curve.front()[0] > std::min(sheet.size.width, sheet.size.height))
    return continuous_tray(inner, std::min<double>(std::min(inner.size.width, inner.size.height) / 2.0, std::max(r - i, 0.0)));
  std::vector<Point> ring;
  for (int corner = 0; corner < 4; ++corner) {
    // The curve starts at the horizontal edge, so here the even corners run backwards, unlike in
    // seated_tray.
    if (corner % 2 == 0)
      for (auto it = curve.rbegin(); it != curve.rend(); ++it) ring.push_back(map(sheet, corner, (*it)[0], (*it)[1]));
    else
      for (const auto& p : curve) ring.push_back(map(sheet, corner, p[0], p[1]));
  }
  Contour c = HALVO_TRY(Contour::from_points(std::move(ring)));
  return Contour::with_analytic_outline(
      std::move(c), descriptor(sheet, static_cast<float>(r + o), static_cast<float>(s), true, false));
}

Result<Contour> halo(const Rect& bounds, const Halo& h, bool squared) {
  HALVO_TRY(check_bounds(bounds));
  const Rect outer_bounds = grow(bounds, kHaloWidth);
  Contour outer = squared ? HALVO_TRY(rounded_tray(outer_bounds, clamp2(h.radius)))
                          : HALVO_TRY(continuous_tray(outer_bounds, h.radius + kHaloWidth));
  // An empty rect leaves the tray uncut. A rect 2 wide is not empty, but the inset of 1 leaves
  // nothing of it and the build fails.
  if (!(h.rect.size.width > 0) || !(h.rect.size.height > 0)) return outer;
  Contour hole = squared ? HALVO_TRY(rounded_tray(shrink(h.rect, 1.0), clamp2(h.sheet_radius)))
                         : HALVO_TRY(stacked_sheet(h.rect, h.sheet_radius, h.sheet_offset, 1.0));
  return Contour::with_holes(outer, {std::move(hole)});
}

}  // namespace

std::array<CornerCubic, 3> continuous_profile(double r) {
  // These radii are rounded to single precision directly. Others are scaled from the radius 26
  // profile without rounding again, so the two routes can differ in the last digits.
  if (r == 26 || r == 10 || r == 6) return profile_from_constants(r);
  static const std::array<CornerCubic, 3> base = profile_from_constants(26);
  std::array<CornerCubic, 3> out = base;
  for (auto& cubic : out)
    for (auto& p : cubic) p = {p[0] * r / 26, p[1] * r / 26};
  return out;
}

Result<Contour> rounded_tray(Rect b, double radius) {
  HALVO_TRY(check_bounds(b));
  if (!non_negative(radius)) return fail(std::string(kInvalidRoundedRadius));
  if (radius == 0) return plain_rectangle(b);
  // Radius 12 on a rectangle 20 by 60 becomes 10; the arcs then meet in the middle of the short
  // sides and the lines there have no length.
  const float rr = static_cast<float>(std::min({radius, b.size.width / 2.0, b.size.height / 2.0}));
  const float k = kCircleHandle * rr;
  const float x0 = b.origin.x, y0 = b.origin.y, x1 = x0 + b.size.width, y1 = y0 + b.size.height;
  std::vector<ContourSegment> segments{
      ContourLine{{x1 - rr, y0}},
      ContourCubic{{x1 - rr + k, y0}, {x1, y0 + rr - k}, {x1, y0 + rr}},
      ContourLine{{x1, y1 - rr}},
      ContourCubic{{x1, y1 - rr + k}, {x1 - rr + k, y1}, {x1 - rr, y1}},
      ContourLine{{x0 + rr, y1}},
      ContourCubic{{x0 + rr - k, y1}, {x0, y1 - rr + k}, {x0, y1 - rr}},
      ContourLine{{x0, y0 + rr}},
      ContourCubic{{x0, y0 + rr - k}, {x0 + rr - k, y0}, {x0 + rr, y0}},
  };
  Contour c = HALVO_TRY(Contour::from_controls({x0 + rr, y0}, std::move(segments)));
  return Contour::with_analytic_outline(std::move(c), descriptor(b, rr, 0, false, false));
}

Result<Contour> continuous_tray(Rect b, double radius) {
  HALVO_TRY(check_bounds(b));
  if (radius == 0) return plain_rectangle(b);
  if (!positive(radius)) return fail(std::string(kInvalidContinuousRadius));
  const double rr = std::min({radius, b.size.width / 2.0, b.size.height / 2.0});
  auto p = continuous_profile(rr);
  // A short side compresses the corner: its reach and its edge handles move toward the corner.
  const auto compress = [rr](double half_side) {
    // rr is at most half_side, so s runs from 1 to kA and t from 0 to 1. For rr = 20 on a side of
    // 40, s = 1 and t = 0: the end and its handles sit 20, 19.2 and 16.4 from the corner instead
    // of about 30.6, 21.8 and 17.4.
    const float s = static_cast<float>(std::min(kA, half_side / rr));
    const double t = (s - 1) / (kA - 1);
    const float c = static_cast<float>((kC - 0.82f) * t + 0.82f);
    const float bb = static_cast<float>((kB - 0.96f) * t + 0.96f);
    return std::array<double, 3>{s * rr, bb * rr, c * rr};
  };
  const auto vertical = compress(b.size.height / 2.0);
  p[0][0][1] = vertical[0];
  p[0][1][1] = vertical[1];
  p[0][2][1] = vertical[2];
  const auto horizontal = compress(b.size.width / 2.0);
  // The last cubic runs away from the corner, so it takes its three values in the opposite order
  // from the first.
  p[2][1][0] = horizontal[2];
  p[2][2][0] = horizontal[1];
  p[2][3][0] = horizontal[0];

  std::vector<ContourSegment> segments;
  for (int corner = 0; corner < 4; ++corner) {
    std::array<CornerCubic, 3> cubics = p;
    if (corner % 2 == 1) cubics = {reversed(p[2]), reversed(p[1]), reversed(p[0])};
    // For corner 0 this line has no length, as the outline starts at that very point.
    segments.push_back(ContourLine{map(b, corner, cubics[0][0][0], cubics[0][0][1])});
    for (const auto& c : cubics)
      segments.push_back(ContourCubic{map(b, corner, c[1][0], c[1][1]), map(b, corner, c[2][0], c[2][1]),
                                      map(b, corner, c[3][0], c[3][1])});
  }
  const Point start = map(b, 0, 0, vertical[0]);
  Contour c = HALVO_TRY(Contour::from_controls(start, std::move(segments)));
  return Contour::with_analytic_outline(std::move(c), descriptor(b, static_cast<float>(radius), 0, true, true));
}

Result<Contour> SourceShape::build(const SourceShape& source, Rect bounds, bool squared) {
  return std::visit(
      [&](const auto& s) -> Result<Contour> {
        using S = std::decay_t<decltype(s)>;
        // Halo and StackedSheet come first because their squared forms need more than the bounds
        // and one radius. The plain squared branch takes the remaining shapes and reads s.radius,
        // so a new alternative needs that member or its own branch above.
        if constexpr (std::is_same_v<S, Halo>) {
          return halo(bounds, s, squared);
        } else if constexpr (std::is_same_v<S, StackedSheet>) {
          if (!squared) return stacked_sheet(bounds, s.radius, s.offset, s.inset);
          if (!non_negative(s.inset)) return fail(std::string(kInvalidSheetInset));
          return rounded_tray(shrink(bounds, s.inset), clamp2(s.radius));
        } else if (squared) {
          // Frames, corner flags and reveals play no part here. A radius of -3 is drawn as 0,
          // while a RoundedTray of -3 fails in the rounded family.
          return rounded_tray(bounds, clamp2(s.radius));
        } else if constexpr (std::is_same_v<S, RoundedTray>) {
          return rounded_tray(bounds, s.radius);
        } else if constexpr (std::is_same_v<S, ContinuousTray>) {
          return continuous_tray(bounds, s.radius);
        } else if constexpr (std::is_same_v<S, Crown>) {
          return crown(bounds, s);
        } else {
          return seated_tray(bounds, s.seat_radius, s.radius, s.reveals);
        }
      },
      source.shape);
}

}  // namespace halvo::shapes
