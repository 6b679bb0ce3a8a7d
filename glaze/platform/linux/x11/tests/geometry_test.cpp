// The X11 back end's conversions: placement, gravity, minimum frames, refresh periods and the
// scale factor rules, each against the cases that decide them.

#include "glaze/platform/linux/x11/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "glaze/platform/linux/x11/scale.h"

namespace glaze::x11 {
namespace {
namespace geometry_test {

// Runs the pure conversion functions of the X11 back end on fixed numbers, with no display needed.
// The geometry tests go between logical bounds and native pixels in both directions and compare
// exact error messages, so rewording a message breaks them. The others map button numbers, derive
// a refresh period from mode timing, and work out the scale from the monitor size, the override
// text or the Xft DPI. No state is shared between the tests.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each row is built to pass the checks that come before the one it names, so the message also
// shows which check refused it.
TEST(X11BackendGeometry, ToNativeRectRefusesWhatCannotBeRepresented) {
  struct Case {
    Bounds<float> bounds;
    float scale;
    const char* error;
  } cases[] = {
      {{{0, 0}, {0, 10}}, 1, "window bounds must be finite with positive dimensions"},
      {{{kNan, 0}, {10, 10}}, 1, "window bounds must be finite with positive dimensions"},
      {{{0, 0}, {kInf, 10}}, 1, "window bounds must be finite with positive dimensions"},
      {{{3e38f, 0}, {3e38f, 10}}, 1, "window bounds overflow logical coordinates"},
      {{{0, 0}, {10, 10}}, 0, "invalid window scale"},
      {{{0, 0}, {10, 10}}, kNan, "invalid window scale"},
      {{{0, 0}, {0.3f, 10}}, 1, "window bounds cannot be represented in native pixels"},
      {{{3e9f, 0}, {10, 10}}, 1, "window bounds cannot be represented in native pixels"},
      {{{2147483000.0f, 0}, {1000, 10}}, 1, "native window edges overflow"},
  };
  for (const auto& c : cases) {
    auto rect = to_native_rect(c.bounds, c.scale);
    ASSERT_FALSE(rect) << c.error;
    EXPECT_EQ(rect.error().message, c.error);
  }
  auto rounded = to_native_rect({{10.25f, -3.25f}, {100.5f, 50.25f}}, 2);
  ASSERT_TRUE(rounded);
  // Scaled by 2 the values are 20.5, -6.5, 201 and 100.5. Rounding the negative half upwards would
  // give -6 here.
  EXPECT_EQ(*rounded, (NativeRect{21, -7, 201, 101}));  // halves away from zero
}

TEST(X11BackendGeometry, GravityDecidesTheClientRequest) {
  NativeRect outer{100, 100, 808, 634};
  FrameExtents extents{4, 4, 30, 4};
  // The client size is the outer size less the frame: 808 - 4 - 4 = 800 and 634 - 30 - 4 = 600.
  // With static gravity the request names the client's own corner, 100 + 4 and 100 + 30.
  EXPECT_EQ(*gravity_adjusted_request(outer, extents, kGravityStatic), (NativeRect{104, 130, 800, 600}));
  // With north-west gravity the request names the frame's corner, so the origin stays as it was.
  EXPECT_EQ(*gravity_adjusted_request(outer, extents, kGravityNorthWest), (NativeRect{100, 100, 800, 600}));
  auto center = gravity_adjusted_request(outer, extents, 5);
  ASSERT_FALSE(center);
  EXPECT_EQ(center.error().message, "X11 placement needs an explicit-gravity request");
  // Without a frame the outer and client rectangles are the same, so a gravity that is otherwise
  // refused does no harm.
  EXPECT_TRUE(gravity_adjusted_request(outer, FrameExtents{}, 5));
  // The frame takes 4 + 4 of the 8 pixels, which leaves a client width of 0.
  auto thin = gravity_adjusted_request(NativeRect{0, 0, 8, 100}, extents, kGravityNorthWest);
  ASSERT_FALSE(thin);
  EXPECT_EQ(thin.error().message, "X11 frame bounds cannot contain the requested client dimensions");
  // Adding the left extent of 4 to the largest 32-bit integer is what overflows.
  auto far = gravity_adjusted_request(NativeRect{2147483647, 0, 100, 100}, extents, kGravityStatic);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message, "X11 gravity-adjusted x overflows");
}

TEST(X11BackendGeometry, MinimumFrameRoundsUpAndChecksItsInputs) {
  EXPECT_EQ(*minimum_to_native(400, 300, 1.5f), (NativeSize{600, 450}));
  // Rounding to nearest would give 0 here; rounding up keeps a tiny minimum at one pixel.
  EXPECT_EQ(*minimum_to_native(0.2f, 0.2f, 1), (NativeSize{1, 1}));
  EXPECT_EQ(minimum_to_native(0, 10, 1).error().message, "minimum frame dimensions must be finite and positive");
  EXPECT_EQ(minimum_to_native(10, 10, kNan).error().message, "invalid minimum-size scale");
  EXPECT_EQ(minimum_to_native(3e9f, 10, 1).error().message, "minimum frame cannot be represented in native coordinates");
}

TEST(X11BackendGeometry, OuterBoundsAddTheFrameExtents) {
  Bounds<float> outer = outer_bounds_of({{104, 130}, {800, 600}}, FrameExtents{4, 4, 30, 4}, 2);
  // Extents are native pixels and the bounds logical, so they are halved at scale 2: 104 - 4/2 =
  // 102, 130 - 30/2 = 115, 800 + 8/2 = 804 and 600 + 34/2 = 617.
  EXPECT_EQ(outer, (Bounds<float>{{102, 115}, {804, 617}}));
}

TEST(X11BackendPointer, ButtonNumbersAndClickNearness) {
  using Kind = PointerButton::Kind;
  EXPECT_EQ(pointer_button(1).button, MouseButton::Left);
  EXPECT_EQ(pointer_button(2).button, MouseButton::Middle);
  EXPECT_EQ(pointer_button(3).button, MouseButton::Right);
  EXPECT_EQ(pointer_button(8).button, MouseButton::NavigateBack);
  EXPECT_EQ(pointer_button(9).button, MouseButton::NavigateForward);
  // X reports wheel steps as presses of buttons 4 to 7, so they must not turn into mouse buttons.
  for (std::uint32_t n : {4u, 5u, 6u, 7u}) EXPECT_EQ(pointer_button(n).kind, Kind::Scroll) << n;
  EXPECT_EQ(pointer_button(4).scroll, PointerButton::Scroll::Up);
  EXPECT_EQ(pointer_button(5).scroll, PointerButton::Scroll::Down);
  EXPECT_EQ(pointer_button(6).scroll, PointerButton::Scroll::Left);
  EXPECT_EQ(pointer_button(7).scroll, PointerButton::Scroll::Right);
  for (std::uint32_t n : {0u, 10u, 255u}) EXPECT_EQ(pointer_button(n).kind, Kind::Ignored) << n;
}

TEST(X11BackendRefresh, PeriodFollowsTheModeTiming) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // 148,500,000 / (2200 * 1125) is 60 Hz, or 16,666.67 microseconds, cut to whole ones. A zero
  // clock or total, as below, falls back to 16 ms.
  EXPECT_EQ(refresh_period(148'500'000, 2200, 1125), microseconds(16'666));
  EXPECT_EQ(refresh_period(148'500'000, 2200, 0), milliseconds(16));
  EXPECT_EQ(refresh_period(0, 2200, 1125), milliseconds(16));
  // A mode slower than one millihertz has no rate of its own.
  EXPECT_EQ(refresh_period(1, 2200, 1125), kDefaultRefreshPeriod);
}

TEST(X11BackendScale, DisplayScaleMovesInTwelfthsWithinBounds) {
  // 3840x2160 on 597x336 mm is about 163 DPI, or 1.70 times 96. That is 20.4 twelfths, rounded to
  // 20.
  EXPECT_FLOAT_EQ(display_scale(3840, 2160, 597, 336), 20.0f / 12.0f);
  EXPECT_FLOAT_EQ(display_scale(1920, 1080, 508, 285), 1.0f);
  EXPECT_FLOAT_EQ(display_scale(3840, 2160, 10, 10), 1.0f);  // past 20 is bogus
  EXPECT_FLOAT_EQ(display_scale(100, 100, 0, 0), 1.0f);       // NaN
}

TEST(X11BackendScale, OverrideAndXftDpiRules) {
  auto randr = parse_scale_override("RandR");
  ASSERT_TRUE(randr);
  EXPECT_TRUE(std::holds_alternative<UseRandr>(*randr));
  // 1.5 is exact in binary, so comparing floats with == is sound here.
  EXPECT_EQ(std::get<float>(*parse_scale_override("1.5")), 1.5f);
  EXPECT_EQ(parse_scale_override("abc").error().message,
            "`GLAZE_X11_SCALE_FACTOR` must be a positive number or `randr`. Got `abc`");
  // These do parse as numbers, so they get the second message, unlike "abc". 1e-40 is positive but
  // below the smallest normal float, which is why the message says "normal".
  for (const char* bad : {"0", "-2", "inf", "nan", "1e-40"}) {
    auto refused = parse_scale_override(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, std::string("`GLAZE_X11_SCALE_FACTOR` must be a positive normal number or "
                                                   "`randr`. Got `") + bad + "`");
  }
  EXPECT_EQ(scale_from_xft_dpi("144"), 1.5f);
  // The DPI is divided by 96 and a result below 1 is kept: 48 / 96 = 0.5.
  EXPECT_EQ(scale_from_xft_dpi("48"), 0.5f);
  // These would give a scale at which no window can open; RandR decides instead.
  for (const char* unusable : {"0", "-96", "nan", "inf", "x"}) EXPECT_FALSE(scale_from_xft_dpi(unusable)) << unusable;
}

}  // namespace geometry_test
}  // namespace
}  // namespace glaze::x11
