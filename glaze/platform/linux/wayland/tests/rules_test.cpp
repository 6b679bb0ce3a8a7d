// The back end's decisions on plain values: versions, outputs, clicks, scrolling, key repeat,
// keymap bounds, configure states and the minimum-size geometry.

#include "glaze/platform/linux/wayland/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glaze::wayland {
namespace {
namespace rules_test {

using namespace std::chrono_literals;

// Each test passes literals to the functions of rules.h and compares exact results, so no
// compositor or connection is needed. Most of these functions keep nothing between calls, and
// their cases can be reordered freely. Click counting, scroll accumulation and the placement
// generation keep state in a small struct, so there each expectation depends on the calls before
// it. Failures arrive as an empty optional or as an error whose message is compared with the exact
// text, so rewording a message breaks a test here.
TEST(WaylandRules, BindVersionIsTheLeastOfAdvertisedRuleAndGeneratedCode) {
  struct Case {
    const char* interface;
    std::uint32_t advertised, known;
    std::optional<std::uint32_t> bound;
  };
  // The result is the smaller of the advertised and known versions, unless the advertised one is
  // below what the interface requires: wl_seat offered at 10 with 8 known binds 8, while an offer
  // of 4 binds nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"wl_compositor", 4, 6, 4},
           {"wl_compositor", 7, 6, 6},
           {"wl_compositor", 7, 5, 5},  // what libwayland 1.21's XML knows
           {"wl_compositor", 2, 6, std::nullopt},
           {"xdg_wm_base", 6, 5, 5},
           {"wl_seat", 10, 9, 9},
           {"wl_seat", 10, 8, 8},
           {"wl_seat", 4, 8, std::nullopt},
           {"wl_output", 1, 4, std::nullopt},
           {"wl_data_device_manager", 2, 3, std::nullopt},
           {"zwp_text_input_manager_v3", 1, 1, 1},
       }) {
    const GlobalRule* rule = rule_for(c.interface);
    // An assertion, because the next line dereferences the rule; one missing rule therefore ends
    // the test and skips the remaining cases.
    ASSERT_NE(rule, nullptr) << c.interface;
    EXPECT_EQ(bind_version(*rule, c.advertised, c.known), c.bound) << c.interface << " at " << c.advertised;
  }
  EXPECT_EQ(seat_below_required(4), "wl_seat below required version: 4 < 5");
  EXPECT_EQ(output_below_required(1), "wl_output below required version: 1 < 2");
  // An interface without a rule gives a null pointer, so a caller has to test the result before
  // using it.
  EXPECT_EQ(rule_for("wl_subcompositor"), nullptr);
}

TEST(WaylandRules, SocketPathAndDescriptorFollowTheEnvironmentRules) {
  EXPECT_EQ(socket_path("wayland-1", "/run/user/1"), "/run/user/1/wayland-1");
  // A trailing slash on the directory must not be doubled in the path.
  EXPECT_EQ(socket_path("wayland-1", "/run/user/1/"), "/run/user/1/wayland-1");
  // An absolute display name is used as it stands and needs no runtime directory; a relative name
  // needs an absolute one, as the next lines show.
  EXPECT_EQ(socket_path("/tmp/sock", std::nullopt), "/tmp/sock");
  EXPECT_EQ(socket_path("wayland-1", "relative"), std::nullopt);
  EXPECT_EQ(socket_path("wayland-1", ""), std::nullopt);
  EXPECT_EQ(socket_path(std::nullopt, "/run/user/1"), std::nullopt);
  EXPECT_EQ(parse_socket_fd("7"), 7);
  EXPECT_EQ(parse_socket_fd("+7"), 7);
  // The parser only reads the number: a negative value parses, so its result alone does not say
  // that the descriptor is usable.
  EXPECT_EQ(parse_socket_fd("-1"), -1);
  // The lowest value has no positive counterpart in 32 bits, so reading the digits as a positive
  // int32 and negating afterwards would lose it.
  EXPECT_EQ(parse_socket_fd("-2147483648"), std::numeric_limits<std::int32_t>::min());
  for (const char* bad : {"", "+", "-", "7x", "2147483648", " 7"}) EXPECT_EQ(parse_socket_fd(bad), std::nullopt) << bad;
}

TEST(WaylandRules, OutputsCompleteOnlyWithPositionAndSize) {
  PendingOutput pending;
  pending.size = Size<std::int32_t>{3840, 2160};
  EXPECT_FALSE(complete_output(pending));  // done before geometry: never listed
  pending.position = Point<std::int32_t>{3840, 0};
  auto unscaled = complete_output(pending);
  // The scale is optional: a record completes without one and gets 1. The pending values stay
  // usable, so the same object can be completed again after the scale changes.
  ASSERT_TRUE(unscaled);
  EXPECT_EQ(unscaled->scale, 1);
  pending.scale = 2;
  auto record = complete_output(pending);
  ASSERT_TRUE(record);
  // Position and size are both divided by the scale: x is 3840 / 2 = 1920 and the size 3840 x 2160
  // becomes 1920 x 1080.
  EXPECT_EQ(logical_output_bounds(*record), (Bounds<float>{{1920, 0}, {1920, 1080}}));
  // A 1536 x 864 window is centred on the output: x is 960 + (1920 - 1536) / 2 = 1152 and y is
  // (1080 - 864) / 2 = 108. The smaller output on the next line is filled whole.
  EXPECT_EQ(centred_default_bounds(Bounds<float>{{960, 0}, {1920, 1080}}), (Bounds<float>{{1152, 108}, {1536, 864}}));
  EXPECT_EQ(centred_default_bounds(Bounds<float>{{0, 0}, {1280, 720}}), (Bounds<float>{{0, 0}, {1280, 720}}));
}

TEST(WaylandRules, OutputUuidIsNameBasedVersionFive) {
  auto unnamed = output_uuid(std::nullopt);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message, "Wayland display does not have a name");
  auto a = output_uuid(std::string("HEADLESS-1"));
  auto b = output_uuid(std::string("HEADLESS-1"));
  auto c = output_uuid(std::string("HEADLESS-2"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  // The high half of byte 6 carries the version and the top two bits of byte 8 the variant, binary
  // 10.
  EXPECT_EQ((*a)[6] >> 4, 5);
  EXPECT_EQ((*a)[8] & 0xc0, 0x80);
  // RFC 4122's name-based example: "www.example.com" in the DNS namespace.
  auto known = output_uuid(std::string("www.example.com"));
  ASSERT_TRUE(known);
  // Comparing two calls would pass with any consistent hash; fixed bytes also catch a wrong
  // namespace or byte order.
  const std::array<std::uint8_t, 16> expected = {0x2e, 0xd6, 0x65, 0x7d, 0xe9, 0x27, 0x56, 0x8b,
                                                 0x95, 0xe1, 0x26, 0x65, 0xa8, 0xae, 0xa6, 0xa2};
  EXPECT_EQ(*known, expected);
}

TEST(WaylandRules, ClickCountingByTimeButtonAndDistance) {
  ClickState state;
  auto t0 = std::chrono::steady_clock::now();
  // The state remembers the last click, so these calls form one sequence and their order matters.
  EXPECT_EQ(register_click(state, MouseButton::Left, {10, 10}, t0), 1u);
  EXPECT_EQ(register_click(state, MouseButton::Left, {13, 10}, t0 + 300ms), 2u);
  EXPECT_EQ(register_click(state, MouseButton::Left, {13, 10}, t0 + 750ms), 1u);  // 450 ms later
  // Only 100 ms later and at the same point, but another button starts a new count.
  EXPECT_EQ(register_click(state, MouseButton::Right, {13, 10}, t0 + 850ms), 1u);
  EXPECT_EQ(register_click(state, MouseButton::Right, {18, 10}, t0 + 900ms), 2u);     // 5.0 px away
  EXPECT_EQ(register_click(state, MouseButton::Right, {23.01f, 10}, t0 + 950ms), 1u);  // 5.01 px away
  EXPECT_EQ(mouse_button_from_code(0x110), MouseButton::Left);
  EXPECT_EQ(mouse_button_from_code(0x115), MouseButton::NavigateForward);
  EXPECT_EQ(mouse_button_from_code(0x116), MouseButton::NavigateBack);
  // An unlisted code gives nothing instead of falling back to some button.
  EXPECT_EQ(mouse_button_from_code(0x117), std::nullopt);
}

TEST(WaylandRules, ScrollFramesDeliverPixelsBeforeLines) {
  ScrollAccumulator wheel;
  wheel.axis(0, 10.0, false);  // a wheel scrolls through its discrete events
  wheel.axis_discrete(0, 1, false);
  // One step is three lines with the sign reversed, and the 10.0 from axis is left out because no
  // finger source was set.
  EXPECT_EQ(wheel.frame(), (ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}));
  // Taking a frame empties the accumulator, so the same scroll is not delivered twice.
  EXPECT_EQ(wheel.frame(), std::nullopt);
  wheel.axis_discrete(0, 1, true);  // shift: horizontal
  EXPECT_EQ(wheel.frame(), (ScrollDelta{ScrollDelta::Kind::Lines, {-3, 0}}));
  wheel.axis_value120(0, 60, false);
  // Here 120 units make one step, so 60 is half a step: 0.5 x 3 = 1.5 lines.
  EXPECT_EQ(wheel.frame(), (ScrollDelta{ScrollDelta::Kind::Lines, {0, -1.5f}}));
  ScrollAccumulator finger;
  finger.set_source(1);
  finger.axis(0, 10.0, false);
  finger.axis_discrete(0, 1, false);
  // Both kinds were recorded, and pixels win: 10.0 x 3 with the sign reversed. The discrete step
  // is dropped with this frame, since the later frame comes back empty.
  EXPECT_EQ(finger.frame(), (ScrollDelta{ScrollDelta::Kind::Pixels, {0, -30}}));
  finger.set_source(9);  // undefined: kept
  EXPECT_EQ(finger.axis_source, 1u);
  // An axis other than the two known ones adds nothing.
  finger.axis(2, 10.0, false);
  EXPECT_EQ(finger.frame(), std::nullopt);
}

TEST(WaylandRules, KeymapSizeAndRepeatInterval) {
  EXPECT_FALSE(check_keymap_size(0));
  EXPECT_EQ(check_keymap_size(0).error().message, kKeymapEmpty);
  EXPECT_TRUE(check_keymap_size(1));
  // The limit itself is accepted; one byte more is refused.
  EXPECT_TRUE(check_keymap_size(kMaxKeymapBytes));
  EXPECT_FALSE(check_keymap_size(kMaxKeymapBytes + 1));
  EXPECT_FALSE(check_keymap_size(0xffffffffu));
  // A rate of zero means no repeat, which also keeps it out of the division of one second by the
  // rate.
  EXPECT_EQ(repeat_interval(0), std::nullopt);
  EXPECT_EQ(repeat_interval(1), std::chrono::nanoseconds(1'000'000'000));
  // The division drops the remainder: 1,000,000,000 / 3 gives 333,333,333 ns.
  EXPECT_EQ(repeat_interval(3), std::chrono::nanoseconds(333'333'333));
  EXPECT_EQ(repeat_interval(25), std::chrono::nanoseconds(40'000'000));
}

TEST(WaylandRules, ToplevelConfigureStatesAndCapabilities) {
  // One zero dimension is enough to leave the size unset, even though the height is 300.
  auto plain = parse_toplevel_configure(0, 300, {4, 9});
  EXPECT_FALSE(plain.size);
  EXPECT_FALSE(plain.maximized || plain.fullscreen || plain.resizing);
  auto tiled = parse_toplevel_configure(800, 600, {5, 3});
  ASSERT_TRUE(tiled.size);
  EXPECT_TRUE(tiled.tiling.left && !tiled.tiling.right && tiled.resizing);
  auto maximized = parse_toplevel_configure(800, 600, {1});
  // The maximized state alone marks all four edges as tiled, which removes the inset on each side
  // in the geometry functions below.
  EXPECT_EQ(maximized.tiling, (Tiling{true, true, true, true}));
  auto controls = parse_wm_capabilities({2, 7});
  EXPECT_TRUE(controls.maximize);
  EXPECT_FALSE(controls.window_menu || controls.fullscreen || controls.minimize);
}

TEST(WaylandRules, InsetGeometryOfSurfaceAndContent) {
  EXPECT_EQ(surface_size_for({800, 600}, 10, {}), (Size<float>{820, 620}));
  Tiling left;
  left.left = true;
  // A tiled edge gets no inset, so the width grows by 10 once instead of twice.
  EXPECT_EQ(surface_size_for({800, 600}, 10, left), (Size<float>{810, 620}));
  EXPECT_EQ(content_bounds({{0, 0}, {820, 620}}, 10, {}), (Bounds<float>{{10, 10}, {800, 600}}));
  // The inverse of the surface size above: with the left edge tiled the content starts at x = 0,
  // and 810 - 10 gives back 800.
  EXPECT_EQ(content_bounds({{0, 0}, {810, 620}}, 10, left), (Bounds<float>{{0, 10}, {800, 600}}));
  // Converting an out-of-range float or a NaN straight to an integer is undefined in C++, so both
  // need a settled result.
  EXPECT_EQ(saturating_i32(1e10f), 2147483647);
  EXPECT_EQ(saturating_i32(std::nanf("")), 0);
  EXPECT_EQ(saturating_u32(-4), 0u);
}

TEST(WaylandRules, MinimumContentSizeFromTheOuterFrame) {
  Tiling both;
  both.left = both.right = true;
  EXPECT_EQ(*minimum_content_size({400, 300}, 10, {}), (Size<std::int32_t>{380, 280}));
  // With left and right tiled only the height loses its insets: 300 - 2 x 10 = 280.
  EXPECT_EQ(*minimum_content_size({400, 300}, 10, both), (Size<std::int32_t>{400, 280}));
  // Fractions round up, so the minimum does not end up smaller than requested.
  EXPECT_EQ(*minimum_content_size({400.2f, 300}, 0, {}), (Size<std::int32_t>{401, 300}));
  // The insets use up the whole frame: 15 - 20 is negative.
  EXPECT_EQ(minimum_content_size({15, 15}, 10, {}).error().message, kMinimumDimensions);
  EXPECT_EQ(minimum_content_size({400, 300}, -1, {}).error().message, kInvalidInset);
  EXPECT_EQ(minimum_content_size({400, 300}, std::nanf(""), {}).error().message, kInvalidInset);
  EXPECT_EQ(minimum_content_size({0, 300}, 0, {}).error().message, kMinimumDimensions);
  EXPECT_EQ(minimum_content_size({3e9f, 300}, 0, {}).error().message, kMinimumNotRepresentable);
}

TEST(WaylandRules, NativeContentBoundsRefuseInsteadOfClamping) {
  struct Case {
    Bounds<float> bounds;
    std::optional<Bounds<std::int32_t>> native;
    std::string_view error;
  };
  // Halves round away from zero: 380.5 becomes 381 and -0.5 becomes -1. A width of 0.4 is positive
  // but rounds to 0, so it gets the native-pixel error. 3e38 + 3e38 exceeds the float range. In
  // the last row position and width each fit 32 bits, but their sum, the right edge, passes
  // 2147483647.
  const Case cases[] = {
      {{{10, 10}, {380.5f, 279.4f}}, Bounds<std::int32_t>{{10, 10}, {381, 279}}, ""},
      {{{-0.5f, 0}, {1, 1}}, Bounds<std::int32_t>{{-1, 0}, {1, 1}}, ""},
      {{{0, 0}, {0.4f, 10}}, std::nullopt, "window bounds cannot be represented in native pixels"},
      {{{0, 0}, {0, 10}}, std::nullopt, "window bounds must be finite with positive dimensions"},
      {{{0, 0}, {std::nanf(""), 10}}, std::nullopt, "window bounds must be finite with positive dimensions"},
      {{{3e38f, 0}, {3e38f, 10}}, std::nullopt, "window bounds overflow logical coordinates"},
      {{{0, 0}, {3e9f, 10}}, std::nullopt, "window bounds cannot be represented in native pixels"},
      {{{2147483000.0f, 0}, {1000, 10}}, std::nullopt, "native window edges overflow"},
  };
  for (const Case& c : cases) {
    auto native = native_content_bounds(c.bounds);
    if (c.native) {
      ASSERT_TRUE(native) << native.error().describe();
      EXPECT_EQ(*native, *c.native);
    } else {
      ASSERT_FALSE(native);
      EXPECT_EQ(native.error().message, c.error);
    }
  }
}

TEST(WaylandRules, CursorShapesOfTheStyles) {
  EXPECT_EQ(cursor_shape_of(CursorStyle::Arrow), 1u);
  EXPECT_EQ(cursor_shape_of(CursorStyle::IBeam), 9u);
  EXPECT_EQ(cursor_shape_of(CursorStyle::ResizeLeft), 25u);
  EXPECT_EQ(cursor_shape_of(CursorStyle::ResizeUpDown), 27u);
  EXPECT_EQ(cursor_shape_of(CursorStyle::ContextualMenu), 2u);
  // No shape exists for a hidden cursor, so the caller has to handle the empty result separately.
  EXPECT_EQ(cursor_shape_of(CursorStyle::None), std::nullopt);
}

TEST(WaylandRules, PlacementGenerationClosesWhenExhausted) {
  PlacementGeneration placement;
  EXPECT_EQ(*placement.advance(), 1u);
  // One more increment would wrap to 0 and repeat old generations; the call fails and closes the
  // object instead, and later calls report the closed state rather than exhaustion.
  placement.generation = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(placement.advance().error().message, kPlacementExhausted);
  EXPECT_TRUE(placement.closed);
  EXPECT_EQ(placement.advance().error().message, kPlacementClosed);
  // Edge values combine as bits: 9 is 1 + 8 and 5 is 1 + 4, sharing the 1 for the top.
  EXPECT_EQ(xdg_resize_edge(ResizeEdge::TopRight), 9u);
  EXPECT_EQ(xdg_resize_edge(ResizeEdge::TopLeft), 5u);
}

TEST(WaylandRules, SelectionContractScalesAndDecorationModes) {
  EXPECT_EQ(normalize_line_ends("a\r\n\r\nb\rc\r"), "a\n\nb\rc\r") << "only CR LF pairs change";
  EXPECT_EQ(text_mime_to_read({"text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}), "UTF8_STRING");
  // Neither plain "text/plain" nor "STRING" is accepted, which is why the line above passes over
  // its first entry.
  EXPECT_EQ(text_mime_to_read({"text/plain", "STRING"}), std::nullopt);
  EXPECT_EQ(self_mime_type(4242), "pid/4242");
  // The fixed-point value counts 256ths: 2688 / 256 = 10.5.
  EXPECT_EQ(fixed_to_float(2688), 10.5f);
  EXPECT_EQ(fixed_to_float(-256), -1.0f);
  // Preferred scales count 120ths: 150 / 120 = 1.25.
  for (auto [preferred, scale] : {std::pair{120u, 1.0f}, {150u, 1.25f}, {180u, 1.5f}, {240u, 2.0f}})
    EXPECT_EQ(fractional_scale(preferred), scale) << preferred;
  EXPECT_EQ(decoration_mode(1), WindowDecorations::Client);
  EXPECT_EQ(decoration_mode(2), WindowDecorations::Server);
  // Values outside the two modes give nothing, so they cannot be mistaken for a choice of either
  // side.
  EXPECT_EQ(decoration_mode(0), std::nullopt);
  EXPECT_EQ(decoration_mode(3), std::nullopt);
  EXPECT_EQ(decoration_mode_value(WindowDecorations::Client), 1u);
  EXPECT_EQ(decoration_mode_value(WindowDecorations::Server), 2u);
}

}  // namespace rules_test
}  // namespace
}  // namespace glaze::wayland
