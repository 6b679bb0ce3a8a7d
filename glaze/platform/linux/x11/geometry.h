#pragma once
// Conversions between logical and native (device-pixel) geometry for X11 windows: explicit
// placement, gravity, minimum frames and the refresh rate of a mode. Every conversion checks
// finiteness, positive sizes and 32-bit ranges and refuses instead of clamping.

#include <cstdint>
#include <optional>

#include "foundation/result.h"
#include "glaze/platform/dispatcher.h"
#include "glaze/platform/geometry.h"
#include "glaze/platform/input.h"

namespace glaze::x11 {

struct NativeRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const NativeRect&, const NativeRect&) = default;
};

// left, right, top, bottom: the order of _NET_FRAME_EXTENTS.
struct FrameExtents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

inline constexpr std::uint32_t kGravityNorthWest = 1;
inline constexpr std::uint32_t kGravityStatic = 10;

// Rounds half away from zero and saturates to 32 bits; not-a-number gives 0.
std::int32_t to_device_saturating(double logical, double scale);

halvo::Status validate_logical_bounds(Bounds<float> bounds);
halvo::Result<NativeRect> to_native_rect(Bounds<float> bounds, float scale);
halvo::Result<NativeRect> gravity_adjusted_request(NativeRect outer, FrameExtents extents, std::uint32_t gravity);

struct NativeSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const NativeSize&, const NativeSize&) = default;
};
// A minimum frame rounds up, so the window is never smaller than asked.
halvo::Result<NativeSize> minimum_to_native(float width, float height, float scale);

// The outer frame from the logical client bounds and the frame extents.
Bounds<float> outer_bounds_of(Bounds<float> client, FrameExtents extents, float scale);

// The period of a mode's refresh; 60 Hz when the mode gives no usable rate.
Duration refresh_period(std::uint32_t dot_clock, std::uint32_t horizontal_total, std::uint32_t vertical_total);
inline constexpr Duration kDefaultRefreshPeriod = std::chrono::nanoseconds(16'666'000);

// Pointer buttons by X button number: 1 left, 2 middle, 3 right, 8 back, 9 forward. Numbers 4 to
// 7 are scroll steps (up, down, left, right); every other number is ignored.
struct PointerButton {
  enum class Kind : std::uint8_t { Button, Scroll, Ignored } kind = Kind::Ignored;
  enum class Scroll : std::uint8_t { Up, Down, Left, Right };
  MouseButton button = MouseButton::Left;
  Scroll scroll = Scroll::Up;
};
PointerButton pointer_button(std::uint32_t number);

}  // namespace glaze::x11
