/*
 * Turns a seed string into a repeatable SVG picture: a coloured body, sometimes with ornaments,
 * and two eyes in a 100 by 100 view box. The seed is normalised and hashed to 32 bits, and each
 * trait is then derived from that hash and a text label, so a trait's value doesn't depend on the
 * order in which traits are read. One drawing routine picks colours, body, ornaments and eyes in
 * that order, because the eyes are fitted to the body chosen before them. The model and the SVG
 * both come from that routine and therefore agree. No state is kept between calls.
 */
#include "platform/avatar/avatar.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace halvo::avatar {
namespace {

constexpr double kPi = std::numbers::pi;

struct Point {
  double x = 0, y = 0;
};
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
Point operator/(Point a, double k) { return {a.x / k, a.y / k}; }

// Linear-light sRGB. Channels may fall outside 0 to 1 until mapped has dealt with them.
struct Linear {
  double r = 0, g = 0, b = 0;
};

Linear oklch_to_linear(const Oklch& c) {
  const double hue = c.h * kPi / 180.0;
  const double a = c.c * std::cos(hue), b = c.c * std::sin(hue);
  const double l_ = c.l + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = c.l - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = c.l - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {+4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool inside(const Linear& v) {
  // The small tolerance keeps rounding errors at black or white from starting the chroma search;
  // the final clamp in mapped removes what is left.
  auto ok = [](double x) { return x >= -0.0001 && x <= 1.0001; };
  return ok(v.r) && ok(v.g) && ok(v.b);
}

// The colour's linear sRGB within the gamut: chroma reduced (12 halvings) until it fits, then
// every channel clamped.
Linear mapped(const Oklch& c) {
  Linear v = oklch_to_linear(c);
  if (!inside(v)) {
    // lo stays on the side that fits and hi on the side that doesn't, starting from grey at chroma
    // 0. After 12 halvings the gap is 1/4096 of the original chroma, and lo is the one used.
    // Lightness and hue are kept.
    double lo = 0, hi = c.c;
    for (int i = 0; i < 12; ++i) {
      double mid = (lo + hi) / 2;
      if (inside(oklch_to_linear({c.l, mid, c.h}))) lo = mid;
      else hi = mid;
    }
    v = oklch_to_linear({c.l, lo, c.h});
  }
  auto clamp = [](double x) { return std::clamp(x, 0.0, 1.0); };
  return {clamp(v.r), clamp(v.g), clamp(v.b)};
}

// Relative luminance of the gamut-mapped colour, so contrast is judged on what will be shown and
// not on an unreachable colour.
double luminance(const Oklch& c) {
  Linear v = mapped(c);
  return 0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b;
}

// ---- paths ----

class PathText {
 public:
  // Marks the next number as the first after a letter, which needs no separating space: M with the
  // points 1, 2 becomes "M1 2".
  PathText& command(char c) {
    text_ += c;
    first_ = true;
    return *this;
  }
  PathText& number(double v) {
    if (!first_) text_ += ' ';
    text_ += format_number(v);
    first_ = false;
    return *this;
  }
  PathText& point(Point p) { return number(p.x).number(p.y); }
  // Moves the text out, so the builder is finished after this call.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

std::string superellipse_path(double cx, double cy, double a, double b, double p, double rotation) {
  // Control distance that makes each quarter's Bézier midpoint land on the superellipse's diagonal
  // point. For p = 2 it is (8 * 0.7071 - 4) / 3 = 0.552, the usual circle constant. Above p of
  // about 5.2 the formula exceeds 1, and the cap keeps the control points inside the a by b box.
  const double k = std::min((8.0 * std::pow(2.0, -1.0 / p) - 4.0) / 3.0, 1.0);
  // A start point followed by four groups of three, one cubic curve per quarter; the last point
  // repeats the first.
  const std::array<Point, 13> points{{{a, 0},
                                      {a, k * b},
                                      {k * a, b},
                                      {0, b},
                                      {-k * a, b},
                                      {-a, k * b},
                                      {-a, 0},
                                      {-a, -k * b},
                                      {-k * a, -b},
                                      {0, -b},
                                      {k * a, -b},
                                      {a, -k * b},
                                      {a, 0}}};
  const double angle = rotation * kPi / 180.0, cs = std::cos(angle), sn = std::sin(angle);
  auto place = [&](Point q) { return Point{q.x * cs - q.y * sn + cx, q.x * sn + q.y * cs + cy}; };
  PathText path;
  path.command('M').point(place(points[0]));
  for (int i = 1; i < 13; i += 3) path.command('C').point(place(points[i])).point(place(points[i + 1])).point(place(points[i + 2]));
  path.command('Z');
  return path.take();
}

struct Circle {
  double cx, cy, r;
};

}  // namespace

// ---- seed ----

std::string seed_key(std::string_view seed) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(seed.data(), static_cast<int32_t>(seed.size())));
  // Composed and decomposed spellings of the same letter become one seed. If ICU reports an error,
  // the text is used as it came.
  icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(text, status) : text;
  if (U_FAILURE(status)) normal = text;
  // Trims by code point, using moveIndex32 so a surrogate pair is never split. Text made only of
  // white space ends with start equal to end and gives an empty key.
  int32_t start = 0, end = normal.length();
  while (start < end && u_hasBinaryProperty(normal.char32At(start), UCHAR_WHITE_SPACE)) start = normal.moveIndex32(start, 1);
  while (end > start && u_hasBinaryProperty(normal.char32At(normal.moveIndex32(end, -1)), UCHAR_WHITE_SPACE))
    end = normal.moveIndex32(end, -1);
  icu::UnicodeString trimmed(normal, start, end - start);
  // The root locale makes lower-casing independent of the machine's language, so "  Blue " and
  // "blue" share a key everywhere.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

// Takes the running hash as its first argument, so calls can be chained; empty input returns it
// unchanged. Bytes are read as unsigned, so those from 0x80 up aren't sign-extended. Changing a
// constant or the rotation changes the pictures existing seeds produce.
std::uint32_t avatar_hash(std::uint32_t h, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    h ^= byte;
    h *= 0xcc9e2d51u;
    h = (h << 13) | (h >> 19);
  }
  return h;
}

std::uint32_t seed_hash(std::string_view seed) {
  const std::string key = seed_key(seed);
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
  // The starting value mixes in the length in UTF-16 units, while the hashed bytes are UTF-8: "é"
  // counts as 1 unit but feeds 2 bytes.
  return avatar_hash(static_cast<std::uint32_t>(units.length()) ^ 0x6a09e667u, key);
}

double avatar_unit(std::uint32_t s, std::string_view label) {
  // The byte 0xff can't occur in UTF-8, so it marks where the key ends and the label begins.
  std::uint32_t h = avatar_hash(s, std::string_view("\xff", 1));
  h = avatar_hash(h, label);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  // Dividing by 2 to the 32 gives a value from 0 up to but not including 1, which the table
  // lookups and avatar_int depend on.
  return static_cast<double>(h) / 4294967296.0;
}

// Spreads the unit value over -a to a: 0 gives -a and 0.5 gives 0.
double avatar_signed(std::uint32_t s, std::string_view label, double a) { return (2.0 * avatar_unit(s, label) - 1.0) * a; }

// Both ends are included. For 6 to 8, a unit value of 0.99 gives 6 + floor(2.97) = 8, and hi + 1
// is out of reach because the unit stays below 1.
std::int64_t avatar_int(std::uint32_t s, std::string_view label, std::int64_t lo, std::int64_t hi) {
  return lo + static_cast<std::int64_t>(std::floor(avatar_unit(s, label) * static_cast<double>(hi - lo + 1)));
}

// ---- colour ----

double contrast_ratio(const Oklch& a, const Oklch& b) {
  const double ya = luminance(a), yb = luminance(b);
  return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

// Changes lightness alone, in steps of 0.02, first away from the reference and then, from the
// original colour again, the other way. Hue and chroma are kept unless both directions fail.
Oklch ensure_contrast(const Oklch& colour, const Oklch& reference, double target) {
  if (contrast_ratio(colour, reference) >= target) return colour;
  const double first = colour.l >= reference.l ? 1.0 : -1.0;
  for (double direction : {first, -first}) {
    Oklch c = colour;
    // Sixty steps cover 1.2, more than the whole lightness range, so a walk ends at the target or
    // at 0 or 1.
    for (int i = 0; i < 60; ++i) {
      c.l = std::clamp(c.l + direction * 0.02, 0.0, 1.0);
      if (contrast_ratio(c, reference) >= target) return c;
      if (c.l <= 0.0 || c.l >= 1.0) break;
    }
  }
  // Last resort: the better of black and white, returned even when it too misses the target.
  const Oklch black{0, 0, colour.h}, white{1, 0, colour.h};
  return contrast_ratio(black, reference) >= contrast_ratio(white, reference) ? black : white;
}

std::string hex_colour(const Oklch& colour) {
  const Linear v = mapped(colour);
  auto byte = [](double x) {
    // The sRGB transfer curve, then rounding half up to a byte: linear 0.5 encodes to about
    // 0.7354, which becomes 188, or "bc".
    const double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::clamp(std::floor(encoded * 255.0 + 0.5), 0.0, 255.0));
  };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(v.r), byte(v.g), byte(v.b));
}

std::string format_number(double value) {
  const double w = value * 100.0;
  // Rounds to two decimals with halves going towards positive infinity: 0.125 becomes 0.13 and
  // -0.125 becomes -0.12.
  double f = std::floor(w);
  if (w - f >= 0.5) f += 1.0;
  const double rounded = f / 100.0;
  // Also catches negative zero, which would otherwise print with a minus sign.
  if (rounded == 0.0) return "0";
  return fmt::format("{}", rounded);
}

// ---- the picture ----

namespace {

// The numeric model together with the path text made from the same values. The strings are rounded
// to two decimals, the model isn't.
struct Drawing {
  AvatarModel model;
  std::vector<Circle> circles;
  std::vector<std::string> ornament_paths;
  std::string body_path;
  std::string first_eye, second_eye;
};

Drawing draw(std::string_view seed) {
  const std::uint32_t s = seed_hash(seed);
  auto u = [&](std::string_view label) { return avatar_unit(s, label); };
  auto sg = [&](std::string_view label, double a) { return avatar_signed(s, label, a); };
  auto n = [&](std::string_view label, std::int64_t lo, std::int64_t hi) { return avatar_int(s, label, lo, hi); };
  auto indexed = [](std::string_view label, std::int64_t k) { return fmt::format("{}{}", label, k); };

  Drawing d;
  AvatarModel& m = d.model;

  // Colours.
  const double hue = u("hue") * 360.0;
  struct Tone {
    double limit, l, c;
  };
  // Limits are cumulative and the first one above t wins, so a row's chance is its distance from
  // the previous limit. A t of 0.5 skips 0.2 and 0.36 and takes the 0.62 row, a chance of 0.26.
  constexpr Tone kTones[] = {{0.2, 0.86, 0.085}, {0.36, 0.9, 0.028}, {0.62, 0.73, 0.135},
                             {0.8, 0.62, 0.165}, {0.93, 0.87, 0.16}, {1.0, 0.34, 0.035}};
  const double t = u("tone");
  Tone tone = kTones[5];
  for (const Tone& row : kTones)
    if (row.limit > t) {
      tone = row;
      break;
    }
  const Oklch base{tone.l, tone.c, hue}, dark{0.145, 0, 0}, light{0.965, 0.01, hue};
  // Each colour builds on the one before: the body starts from c1, and the eyes are adjusted last
  // because their contrast is measured against the final body.
  m.c1 = ensure_contrast(base, dark, 1.5);
  m.body = ensure_contrast(m.c1, light, 1.25);
  const Oklch eye_base = m.c1.l < 0.5 ? Oklch{0.97, 0.012, hue} : Oklch{0.17, 0.02, hue};
  m.eye_colour = ensure_contrast(eye_base, m.body, 4.5);

  // Body.
  struct ShapeRow {
    double limit;
    int shape;
    double g;
  };
  // Cumulative limits as for the tones; g scales the radius so that shapes of different outline
  // get suitable sizes.
  constexpr ShapeRow kShapes[] = {{0.22, 0, 1.0}, {0.48, 1, 0.98}, {0.6, 2, 0.86},   {0.7, 3, 1.02}, {0.79, 4, 0.88},
                                  {0.86, 5, 0.78}, {0.915, 6, 0.78}, {0.95, 7, 1.05}, {0.98, 8, 0.7}, {1.0, 9, 1.15}};
  const double v = u("shape");
  ShapeRow row = kShapes[9];
  for (const ShapeRow& candidate : kShapes)
    if (candidate.limit > v) {
      row = candidate;
      break;
    }
  m.shape = row.shape;
  double r = (u("body.r") * 7.0 + 31.0) * row.g;
  double cx = 50.0 + sg("body.x", 1.5);
  double cy = 50.0 + sg("body.y", 1.5);
  double ry = r * (u("body.ratio") * 0.16 + 0.92);
  double p = u("body.n") * 0.6 + 1.9;
  const auto points = static_cast<std::size_t>(n("body.pts", 6, 8));
  std::vector<double> factors(points);
  // Per-point radius factors from 0.84 to 1.16, used by the smooth closed outlines of shapes 1 and
  // 5.
  for (std::size_t k = 0; k < points; ++k) factors[k] = 1.0 + sg(indexed("body.r", static_cast<std::int64_t>(k)), 0.16);
  double rotation = 0, rounding = 0.3;
  // Half-axes of the ellipse the eyes must fit in, and the height of the eye line. The cases below
  // shrink or move them to suit narrower outlines.
  double bx = r, by = ry;
  double ey = cy;
  std::size_t vertices = 0;
  // Only settles parameters. It has to run before the path, ornament and eye steps, since it may
  // change ry, cy, p and the eye ellipse that they all read.
  switch (m.shape) {
    case 2:
      p = u("body.n") * 2.6 + 3.4;
      rotation = u("body.rot") * 40.0 - 20.0;
      break;
    case 3:
      // Leaves ry at no more than 0.68 * 1.08, about 0.73 of r, so the straight part of the
      // capsule, r - ry, stays positive.
      ry = ry * (u("capsule.squat") * 0.13 + 0.55);
      bx = 0.94 * r;
      by = 0.94 * ry;
      break;
    case 1:
    case 5: {
      // The deepest dent limits the eye ellipse, so the eyes stay clear of the outline wherever
      // that dent is.
      const double smallest = *std::min_element(factors.begin(), factors.end());
      bx = 0.95 * smallest * r;
      by = 0.95 * smallest * ry;
      break;
    }
    case 6:
      // Moves the body down to make room for the tip above it. The eye line below is computed from
      // the moved centre.
      cy = cy + 0.22 * ry;
      p = 2;
      bx = 0.88 * r;
      by = 0.88 * ry;
      ey = cy + 0.05 * ry;
      break;
    case 7:
      rotation = u("body.rot") * 24.0 - 12.0;
      rounding = u("poly.round") * 0.26 + 0.24;
      bx = 0.84 * r;
      by = 0.84 * ry;
      vertices = 6;
      break;
    case 9:
      rotation = u("body.rot") * 10.0 - 5.0;
      rounding = u("poly.round") * 0.26 + 0.24;
      ey = cy + 0.1 * ry;
      bx = 0.54 * r;
      by = 0.36 * ry;
      vertices = 3;
      break;
    default:
      break;
  }

  switch (m.shape) {
    case 1:
    case 5: {
      std::vector<Point> pts(points);
      for (std::size_t k = 0; k < points; ++k) {
        const double a = static_cast<double>(k) * 2.0 * kPi / static_cast<double>(points);
        pts[k] = {cx + factors[k] * r * std::cos(a), cy + factors[k] * ry * std::sin(a)};
      }
      // Wraps in both directions: with 6 points, index -1 gives ((-1 % 6) + 6) % 6 = 5. The loop
      // needs this for the neighbours at either end.
      auto at = [&](std::ptrdiff_t i) {
        const auto count = static_cast<std::ptrdiff_t>(points);
        return pts[static_cast<std::size_t>(((i % count) + count) % count)];
      };
      PathText path;
      path.command('M').point(pts[0]);
      // A closed Catmull-Rom spline written as cubic Béziers: the tangent at a point is parallel
      // to the line between its neighbours, so the curve passes through each point without a
      // corner.
      for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(points); ++k)
        path.command('C')
            .point(at(k) + (at(k + 1) - at(k - 1)) / 6.0)
            .point(at(k + 1) - (at(k + 2) - at(k)) / 6.0)
            .point(at(k + 1));
      path.command('Z');
      d.body_path = path.take();
      break;
    }
    case 3: {
      PathText path;
      // The middle rectangle only; filling closes its open left side. The two circles added under
      // the ornaments round off the ends, for a total half-width of r.
      path.command('M').number(cx - (r - ry)).number(cy - ry);
      path.command('H').number(cx + (r - ry));
      path.command('V').number(cy + ry);
      path.command('H').number(cx - (r - ry));
      d.body_path = path.take();
      break;
    }
    case 7:
    case 9: {
      std::vector<Point> pts(vertices);
      for (std::size_t k = 0; k < vertices; ++k) {
        // The quarter turn back puts vertex 0 at the top before rotation, as y grows downwards in
        // SVG.
        const double b = static_cast<double>(k) * 2.0 * kPi / static_cast<double>(vertices) + rotation * kPi / 180.0 - kPi / 2.0;
        pts[k] = {cx + r * std::cos(b), cy + ry * std::sin(b)};
      }
      auto at = [&](std::size_t i) { return pts[i % vertices]; };
      // Share of an edge given to the curve at each end. A rounding of 0.4 gives 0.2, leaving the
      // middle 60 percent straight; at 0.5 neighbouring curves would meet and need no line.
      const double tt = std::clamp(0.5 * rounding, 0.0, 0.5);
      PathText path;
      path.command('M').point(pts[0] + (pts[vertices - 1] - pts[0]) * tt);
      for (std::size_t k = 0; k < vertices; ++k) {
        path.command('Q').point(at(k)).point(at(k) + (at(k + 1) - at(k)) * tt);
        if (tt < 0.5) path.command('L').point(at(k + 1) + (at(k) - at(k + 1)) * tt);
      }
      path.command('Z');
      d.body_path = path.take();
      break;
    }
    default:
      d.body_path = superellipse_path(cx, cy, r, ry, p, rotation);
      break;
  }

  // Ornaments.
  switch (m.shape) {
    case 3:
      d.circles.push_back({cx - (r - ry), cy, ry});
      d.circles.push_back({cx + (r - ry), cy, ry});
      break;
    case 4: {
      const auto count = n("nub.n", 1, 2);
      for (std::int64_t k = 0; k < count; ++k) {
        const double a = u(indexed("nub.a", k)) * 2.0 * kPi;
        d.circles.push_back({cx + 0.88 * r * std::cos(a), cy + 0.88 * r * std::sin(a), (u(indexed("nub.r", k)) * 0.16 + 0.24) * r});
      }
      break;
    }
    case 5: {
      const auto count = n("cloud.n", 4, 6);
      for (std::int64_t k = 0; k < count; ++k) {
        // Spreads the circles evenly over the upper half, from pi to 2 pi, where the sine is
        // negative and y goes up. With 4 circles the first sits at 202.5 degrees.
        const double a = (static_cast<double>(k) + 0.5) * kPi / static_cast<double>(count) + kPi;
        d.circles.push_back({cx + 0.8 * r * std::cos(a), cy + 0.5 * r * std::sin(a), (u(indexed("cloud.r", k)) * 0.18 + 0.44) * r});
      }
      break;
    }
    case 6: {
      const double j = u("droplet.tip") * 0.25 + 1.4;
      // The sides are true tangents from the tip to the ellipse, which is why this shape sets p to
      // 2. For j = 1.5 they touch 0.667 ry above the centre, at 0.745 r to either side.
      const double tip_y = cy - j * ry, tangent_y = cy - ry / j;
      const double w = r * std::sqrt(1.0 - 1.0 / (j * j));
      // At 86 percent of the way up, the tangent is 0.14 w from the axis, so both side lines stop
      // exactly on it and the curve rounds the tip.
      const double y2 = tangent_y + (tip_y - tangent_y) * 0.86;
      PathText path;
      path.command('M').number(cx - w).number(tangent_y);
      path.command('L').number(cx - 0.14 * w).number(y2);
      path.command('Q').number(cx).number(tip_y).number(cx + 0.14 * w).number(y2);
      path.command('L').number(cx + w).number(tangent_y);
      path.command('Z');
      d.ornament_paths.push_back(path.take());
      break;
    }
    case 8: {
      const auto count = n("sun.n", 6, 9);
      const double distance = (u("sun.dist") * 0.08 + 1.0) * r;
      const double radius = (u("sun.r") * 0.06 + 0.2) * r;
      const double start = u("sun.rot") * 2.0 * kPi;
      for (std::int64_t k = 0; k < count; ++k) {
        const double a = static_cast<double>(k) * 2.0 * kPi / static_cast<double>(count) + start;
        d.circles.push_back({cx + distance * std::cos(a), cy + distance * std::sin(a), radius});
      }
      break;
    }
    default:
      break;
  }

  // Eyes.
  const double rho = (u("eye.rx") * 0.03 + 0.075) * r;
  const double ratio = u("eye.ratio") * 1.3 + 1.9;
  const double scale = u("eye.scale") * 0.46 + 0.78;
  const double stretch = u("eye.stretch") * 0.33 + 0.85;
  const double gap = (u("eye.gap") * 0.14 + 0.1) * r;
  // w and h bound the larger of the two eyes, as the second is scaled in width and height. Spacing
  // and fit then hold for both.
  const double w = std::max(scale, 1.0) * rho;
  const double h = rho * ratio * std::max(scale * stretch, 1.0);
  const double offset = gap + w + 0.03 * r;
  const double gx = sg("gaze.x", 0.09) * bx;
  const double gy = (u("gaze.y") * 0.28 - 0.2) * by;
  const double dy = sg("eye.dy", 0.04) * by;
  // The diagonal bounds an eye at whatever angle it leans. q is the farthest reach as a fraction
  // of the eye ellipse; a q of 1.2 gives k = 0.75, and since sizes, spacing and gaze all scale by
  // k, the reach drops to 0.9.
  const double e = std::hypot(w, h);
  const double q = std::hypot((e + std::abs(gx) + offset) / bx, (e + std::abs(gy) + std::abs(dy)) / by);
  const double k = q > 0.9 ? 0.9 / q : 1.0;
  // The lean at which the end of an eye of half-height h would swing across the gap. The lean is
  // limited to this or 12 degrees, whichever is smaller.
  const double theta = std::asin(std::min(std::abs(gap / h), 1.0)) * 180.0 / kPi;
  const double lean1 = std::min(theta, 12.0) * (2.0 * u("eye.lean") - 1.0);
  const double lean2 = std::clamp(lean1 + sg("eye.lean2", 3.5), -12.0, 12.0);
  const double pe = u("eye.n") * 2.5 + 3.5;
  m.first = {cx + k * gx - k * offset, ey + k * gy, k * rho, k * rho * ratio, pe, lean1};
  m.second = {cx + k * gx + k * offset, ey + k * gy + k * dy, k * rho * scale, k * rho * ratio * scale * stretch, pe, lean2};
  d.first_eye = superellipse_path(m.first.cx, m.first.cy, m.first.rx, m.first.ry, pe, lean1);
  d.second_eye = superellipse_path(m.second.cx, m.second.cy, m.second.rx, m.second.ry, pe, lean2);

  m.cx = cx;
  m.cy = cy;
  m.r = r;
  m.ry = ry;
  m.eye_box_x = bx;
  m.eye_box_y = by;
  m.eye_y = ey;
  // Stored before fitting: widths, offset and gaze have to be multiplied by fit_scale to match the
  // eyes in first and second, which already include it.
  m.eye_w = w;
  m.eye_h = h;
  m.eye_offset = offset;
  m.gaze_x = gx;
  m.gaze_y = gy;
  m.eye_dy = dy;
  m.fit_scale = k;
  return d;
}

}  // namespace

// Builds the complete drawing, paths included, and keeps only the numbers.
AvatarModel avatar_model(std::string_view seed) { return draw(seed).model; }

std::string avatar_svg(std::string_view seed) {
  const Drawing d = draw(seed);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">";
  svg += fmt::format("<g fill=\"{}\">", hex_colour(d.model.body));
  // Painting order matters: ornaments and body share one fill and merge into a single silhouette,
  // and the eyes come later so that they lie on top.
  for (const Circle& c : d.circles)
    svg += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\"/>", format_number(c.cx), format_number(c.cy), format_number(c.r));
  for (const std::string& path : d.ornament_paths) svg += fmt::format("<path d=\"{}\"/>", path);
  svg += fmt::format("<path d=\"{}\"/></g>", d.body_path);
  svg += fmt::format("<g fill=\"{}\"><path d=\"{}\"/><path d=\"{}\"/>", hex_colour(d.model.eye_colour), d.first_eye, d.second_eye);
  svg += "</g></svg>";
  return svg;
}

}  // namespace halvo::avatar
