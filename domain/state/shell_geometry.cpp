#include "domain/state/shell_geometry.h"

#include <atomic>
#include <cmath>

namespace halvo {
namespace {

std::atomic<ShapeFamily> g_family{ShapeFamily::rounded};

constexpr double kShellMargin = 8;
constexpr double kHeaderMargin = 8;
constexpr double kHeaderHeight = 40;
constexpr double kBoundsInset = 40;
constexpr double kFitSlack = 1;
constexpr double kRoundedOuterRadius = 26;
constexpr double kSquaredRadius = 2;

// A NaN operand gives way to the other one.
double min2(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}
double max2(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// Finite and positive, else 0.
double pos(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

}  // namespace

namespace shape {

ShapeFamily current_family() { return g_family.load(std::memory_order_relaxed); }
void set_current_family(ShapeFamily family) { g_family.store(family, std::memory_order_relaxed); }

Radii radii(ShapeFamily family) {
  if (family == ShapeFamily::squared) return {{2, 8, 2, 2, 2, 2, 2}, true, false};
  return {{26, 8, 6, 8, 6, 12, 10}, false, true};
}
Radii radii() { return radii(current_family()); }

double inner_radius(ShapeFamily family, double inset) {
  if (family == ShapeFamily::squared) return kSquaredRadius;
  double r = kRoundedOuterRadius - inset;
  return std::isfinite(r) ? max2(r, 0) : 0;
}
double inner_radius(double inset) { return inner_radius(current_family(), inset); }

}  // namespace shape

namespace shell_layout {

ShellFrames compute(const Input& in, ShapeFamily family) {
  const double W = pos(in.width);
  const double H = pos(in.height);
  ShellFrames out;
  if (W == 0 || H == 0) return out;

  const double m = min2(kShellMargin, min2(W / 2, H / 2));
  const double L = min2(max2(pos(in.sidebar_width), m), max2(W - m, m));
  const double T = min2(max2(pos(in.footer_height), m), max2(H - m, m));

  out.window = {0, 0, W, H};
  out.content = {L, m, pos(W - L - m), pos(H - T - m)};
  const double CW = out.content.width;
  const double CH = out.content.height;

  bool has_panel = false;
  double AW = 0;
  double BH = 0;
  if (in.footer_height > 0) {
    AW = min2(pos(in.corner_panel_width), pos(W - 2 * m));
    if (AW > 0) {
      BH = min2(pos(in.corner_panel_height), pos(T - 2 * m));
      if (BH > 0) {
        has_panel = true;
        out.corner_panel = {m, max2(m, H - m - BH), AW, BH};
      }
    }
  }
  if (in.sidebar_width > 0) {
    const double P = has_panel ? BH + m : 0;
    out.sidebar = {m, m, pos(L - 2 * m), pos(H - 2 * m - P)};
  }
  if (in.footer_height > 0) {
    const double X = has_panel ? max2(L, AW + 2 * m) : L;
    out.footer = {X, min2(H, CH + 2 * m), pos(W - X - m), pos(T - 2 * m)};
  }
  out.margin = m;
  out.content_radius = min2(shape::inner_radius(family, m), min2(CW / 2, CH / 2));
  return out;
}

ShellFrames compute(const Input& input) { return compute(input, shape::current_family()); }

}  // namespace shell_layout

namespace frame {

HeaderFrames with_header(double width, double height) {
  const double W = pos(width);
  const double H = pos(height);
  const double mx = min2(W / 2, kHeaderMargin);
  const double my = min2(H / 2, kHeaderMargin);
  const double IW = max2(W - 2 * mx, 0);
  const double HH = min2(max2(H - 2 * my, 0), kHeaderHeight);
  return {{0, 0, W, H}, {mx, my, IW, HH}, {mx, my + HH, IW, max2(H - 2 * my - HH, 0)}};
}

}  // namespace frame

namespace size {

geometry::Size clamp_to_bounds(geometry::Size s, geometry::Size bounds) {
  return {min2(pos(s.width), pos(bounds.width - kBoundsInset)), min2(pos(s.height), pos(bounds.height - kBoundsInset))};
}

bool fits(geometry::Size outer, geometry::Size inner) {
  return pos(inner.width) <= pos(outer.width) + kFitSlack && pos(inner.height) <= pos(outer.height) + kFitSlack;
}

}  // namespace size
}  // namespace halvo
