/*
 * Pure functions that convert window geometry between logical floats and 32-bit device pixels and
 * hold no state between calls. to_native_rect scales and rounds bounds once
 * validate_logical_bounds has accepted them, and gravity_adjusted_request turns an outer rectangle
 * into the position and client size to ask the X server for. outer_bounds_of goes the other way
 * and adds the frame to client bounds in logical units. The last two functions map a mode's
 * timings to a frame period and an X button number to a button or a scroll step.
 */
#include "glaze/platform/linux/x11/geometry.h"

#include <cmath>
#include <limits>

namespace glaze::x11 {

namespace {
// A double holds both limits exactly, so a value can be compared with them before it is cast.
constexpr double kMinInt32 = -2147483648.0;
constexpr double kMaxInt32 = 2147483647.0;
}  // namespace

std::int32_t to_device_saturating(double logical, double scale) {
  double value = std::round(logical * scale);
  // Not-a-number fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because casting an out-of-range double is undefined; 3e9
  // at scale 1 gives 2147483647, and infinities end here too.
  if (value <= kMinInt32) return std::numeric_limits<std::int32_t>::min();
  if (value >= kMaxInt32) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

halvo::Status validate_logical_bounds(Bounds<float> b) {
  if (!std::isfinite(b.origin.x) || !std::isfinite(b.origin.y) || !std::isfinite(b.size.width) ||
      !std::isfinite(b.size.height) || !(b.size.width > 0) || !(b.size.height > 0))
    return halvo::fail("window bounds must be finite with positive dimensions");
  // Two finite floats can still add up to infinity, as 3e38 + 3e38 does, so the far edges are
  // tested as well.
  float right = b.origin.x + b.size.width;
  float bottom = b.origin.y + b.size.height;
  if (!std::isfinite(right) || !std::isfinite(bottom)) return halvo::fail("window bounds overflow logical coordinates");
  return {};
}

halvo::Result<NativeRect> to_native_rect(Bounds<float> bounds, float scale) {
  HALVO_TRY_STATUS(validate_logical_bounds(bounds));
  if (!std::isfinite(scale) || !(scale > 0)) return halvo::fail("invalid window scale");
  // The product of two floats is exact in a double, so rounding happens once: 100.5 at scale 1.5
  // is 150.75 and becomes 151.
  double s = scale;
  double values[4] = {std::round(double(bounds.origin.x) * s), std::round(double(bounds.origin.y) * s),
                      std::round(double(bounds.size.width) * s), std::round(double(bounds.size.height) * s)};
  for (double v : values) {
    if (!std::isfinite(v) || v < kMinInt32 || v > kMaxInt32)
      return halvo::fail("window bounds cannot be represented in native pixels");
  }
  // A positive logical size can round to nothing, such as 0.3 at scale 1, and X refuses a window
  // with a zero dimension.
  if (values[2] < 1 || values[3] < 1) return halvo::fail("window bounds cannot be represented in native pixels");
  NativeRect rect{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
                  static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])};
  // Position and size can each fit while their sum does not: 2147483000 + 1000 passes the 32-bit
  // limit, hence the 64-bit sum.
  if (std::int64_t(rect.x) + rect.width > std::numeric_limits<std::int32_t>::max() ||
      std::int64_t(rect.y) + rect.height > std::numeric_limits<std::int32_t>::max())
    return halvo::fail("native window edges overflow");
  return rect;
}

// The client size is the outer size less the frame; static gravity also moves the origin inward to
// the client's corner. Outer 100,50 800x600 with extents 2, 2, 30, 2 gives 102,80 796x568 for
// static gravity and 100,50 796x568 for north-west.
halvo::Result<NativeRect> gravity_adjusted_request(NativeRect outer, FrameExtents extents, std::uint32_t gravity) {
  std::int64_t h = std::int64_t(extents.left) + extents.right;
  std::int64_t v = std::int64_t(extents.top) + extents.bottom;
  std::int64_t offset_x = 0;
  std::int64_t offset_y = 0;
  if (gravity == kGravityStatic) {
    offset_x = extents.left;
    offset_y = extents.top;
  } else if (gravity != kGravityNorthWest && (h != 0 || v != 0)) {
    // Any other gravity is accepted only without a frame, where no offset is needed.
    return halvo::fail("X11 placement needs an explicit-gravity request");
  }
  std::int64_t width = std::int64_t(outer.width) - h;
  std::int64_t height = std::int64_t(outer.height) - v;
  // The X protocol carries window sizes in 16 bits, and a frame as large as the outer bounds would
  // leave no client area.
  if (width < 1 || width > 65535 || height < 1 || height > 65535)
    return halvo::fail("X11 frame bounds cannot contain the requested client dimensions");
  std::int64_t x = std::int64_t(outer.x) + offset_x;
  std::int64_t y = std::int64_t(outer.y) + offset_y;
  // The offsets are never negative, so only the upper limit can be passed.
  if (x > std::numeric_limits<std::int32_t>::max()) return halvo::fail("X11 gravity-adjusted x overflows");
  if (y > std::numeric_limits<std::int32_t>::max()) return halvo::fail("X11 gravity-adjusted y overflows");
  return NativeRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
                    static_cast<std::int32_t>(height)};
}

halvo::Result<NativeSize> minimum_to_native(float width, float height, float scale) {
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
    return halvo::fail("minimum frame dimensions must be finite and positive");
  if (!std::isfinite(scale) || !(scale > 0)) return halvo::fail("invalid minimum-size scale");
  // 100.5 at scale 1.25 is 125.625 and becomes 126.
  double w = std::ceil(double(width) * double(scale));
  double h = std::ceil(double(height) * double(scale));
  if (!(w >= 1 && w <= kMaxInt32 && h >= 1 && h <= kMaxInt32))
    return halvo::fail("minimum frame cannot be represented in native coordinates");
  return NativeSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

// The extents are device pixels and are divided by the scale, which has to be above 0. At scale 2,
// extents 4, 4, 60, 4 around a client at 100,100 400x300 give 98,70 404x332.
Bounds<float> outer_bounds_of(Bounds<float> client, FrameExtents e, float scale) {
  float left = float(e.left) / scale;
  float top = float(e.top) / scale;
  float horizontal = static_cast<float>(double(e.left) + double(e.right)) / scale;
  float vertical = static_cast<float>(double(e.top) + double(e.bottom)) / scale;
  return Bounds<float>{{client.origin.x - left, client.origin.y - top},
                       {client.size.width + horizontal, client.size.height + vertical}};
}

Duration refresh_period(std::uint32_t dot_clock, std::uint32_t horizontal_total, std::uint32_t vertical_total) {
  // A mode with a zero timing gets a flat 16 ms, which also keeps a zero out of the divisor below.
  if (dot_clock == 0 || horizontal_total == 0 || vertical_total == 0) return std::chrono::milliseconds(16);
  // The rate is kept in thousandths of a hertz so that fractional rates survive integer division.
  // A clock of 148500000 with totals 2200 and 1125 gives 60000, hence 16666 microseconds.
  std::uint64_t millihertz =
      std::uint64_t(dot_clock) * 1000 / (std::uint64_t(horizontal_total) * std::uint64_t(vertical_total));
  // A mode too slow to give a rate in millihertz falls back to 60 Hz.
  if (millihertz == 0) return kDefaultRefreshPeriod;
  return std::chrono::microseconds(1'000'000'000 / millihertz);
}

PointerButton pointer_button(std::uint32_t number) {
  using Kind = PointerButton::Kind;
  using Scroll = PointerButton::Scroll;
  // X reports wheel steps as button presses. The kind tells which field counts; in the scroll
  // cases Left merely fills the button's place in the initializer.
  switch (number) {
    case 1: return {Kind::Button, MouseButton::Left};
    case 2: return {Kind::Button, MouseButton::Middle};
    case 3: return {Kind::Button, MouseButton::Right};
    case 8: return {Kind::Button, MouseButton::NavigateBack};
    case 9: return {Kind::Button, MouseButton::NavigateForward};
    case 4: return {Kind::Scroll, MouseButton::Left, Scroll::Up};
    case 5: return {Kind::Scroll, MouseButton::Left, Scroll::Down};
    case 6: return {Kind::Scroll, MouseButton::Left, Scroll::Left};
    case 7: return {Kind::Scroll, MouseButton::Left, Scroll::Right};
    default: return {};
  }
}

}  // namespace glaze::x11
