/*
 * Checks the arithmetic that turns a SizingView, a plain record of mode, overlay, search and
 * screen state, into surface sizes, outer frames and overlay rectangles. No window or controller
 * is involved: a test fills in a view, calls the sizing functions directly and compares numbers.
 * The steps build on each other: target_size picks the wanted surface, clamp_to_work_area fits it
 * to the screen, and placement_frame or compact_request_size turns the fitted surface into what is
 * asked for. Surfaces exclude the margin around them and the decorations, while frames include
 * both, so many expected values differ by 40 (a margin of 20 on two sides) plus the decorations.
 */
#include "ui/window_geometry/size_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace halvo::window_geometry {
namespace {
namespace size_targets_test {

using P = ShellPresentation;
using M = WorkspaceMode;
using geometry::Rect;
using geometry::Size;

// The area starts at the origin and the other fields keep their defaults, so a test states only
// what it changes.
SizingView with_area(double w, double h) {
  SizingView view;
  view.usable_work_area = Rect{0, 0, w, h};
  return view;
}

// Sizes such as 1.84 * 691.2 are floating-point products, hence the tolerance instead of equality.
// A NaN on either side still fails, because no comparison with NaN holds.
void expect_size(Size actual, Size expected, const std::string& what) {
  EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
  EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

// The expected sizes are surfaces before clamp_to_work_area. On the 1920x1080 area the thin
// workspace works out to 36% of the width and 72% of the height: 691.2 by 777.6.
TEST(SizeTargets, CanonicalSurfaceTable) {
  struct Case {
    std::string what;
    std::function<void(SizingView&)> set;
    M mode;
    P presentation;
    Size expected;
  };
  const std::vector<Case> cases = {
      {"thin 1920x1080 notes", [](SizingView&) {}, M::notes, P::Workspace, {691.2, 777.6}},
      {"terminal widens", [](SizingView&) {}, M::terminal, P::Workspace, {1.84 * 691.2, 777.6}},
      {"wide chat keeps H-40", [](SizingView& v) { v.mode_sizes[M::chat] = WorkspaceSize::Wide; }, M::chat,
       P::Expanded, {691.2, 1040}},
      {"settings", [](SizingView&) {}, M::settings, P::Expanded, {798, 491}},
      {"narrow settings", [](SizingView& v) { v.settings_narrow = true; }, M::settings, P::Workspace, {566, 491}},
      {"no work area", [](SizingView& v) { v.usable_work_area.reset(); }, M::notes, P::Workspace, {400, 700}},
      {"no work area wide", [](SizingView& v) {
         // With no work area there is nothing to take a share of, so the size is a fixed one; Wide
         // changes only the height, from 700 to 1200.
         v.usable_work_area.reset();
         v.mode_sizes[M::notes] = WorkspaceSize::Wide;
       }, M::notes, P::Workspace, {400, 1200}},
      {"bare bar", [](SizingView& v) { v.bare_bar = true; }, M::files, P::CommandBar, {400, 64}},
      {"preview", [](SizingView& v) { v.preview = LauncherPreview{0, 112}; }, M::files, P::Results, {400, 176}},
      {"dictation", [](SizingView& v) { v.auxiliary = surface::kDictation; }, M::files, P::Workspace, {376, 156}},
      {"colors", [](SizingView& v) { v.auxiliary = surface::kColors; }, M::files, P::CommandBar, {640, 580}},
      {"quicklink", [](SizingView& v) { v.auxiliary = surface::kQuicklink; }, M::files, P::Workspace, {620, 620}},
      {"builtin", [](SizingView& v) { v.auxiliary = 3; }, M::files, P::Workspace, {640, 620}},
      {"empty calculator", [](SizingView& v) {
         // An expression of blanks counts as empty, so the surface stays at the bare bar's 64.
         v.auxiliary = surface::kCalculator;
         v.calculator_expression = "  ";
       }, M::files, P::CommandBar, {400, 64}},
      {"calculator", [](SizingView& v) {
         v.auxiliary = surface::kCalculator;
         v.calculator_expression = "1+2";
       }, M::files, P::CommandBar, {400, 384}},
      {"notes gallery is the unadjusted base", [](SizingView& v) { v.auxiliary = surface::kNotesGallery; }, M::files,
       P::Workspace, {691.2, 777.6}},
      {"files 12 results with detail row", [](SizingView& v) {
         // Twelve results are given the height of seven rows: 7 × 48 + 8 + 56 for the footer + 64
         // for the bar = 464.
         v.search_text = "a";
         v.files_query = "a";
         v.files_results = 12;
         v.files_footer = 56;
       }, M::files, P::Results, {400, 464}},
      {"files search without query", [](SizingView& v) { v.search_text = "a"; }, M::files, P::Results, {400, 64}},
      {"music 10 results", [](SizingView& v) {
         v.music_search_text = "x";
         v.music_results = 10;
       }, M::music, P::Results, {400, 475}},
      {"music 1 result", [](SizingView& v) {
         v.music_search_text = "x";
         v.music_results = 1;
       }, M::music, P::Results, {400, 208}},
      {"music tray", [](SizingView& v) { v.music_tray_open = true; }, M::music, P::Results, {400, 176}},
      {"music second flag", [](SizingView& v) { v.music_second_flag = true; }, M::music, P::Results, {400, 320}},
      {"music idle", [](SizingView&) {}, M::music, P::CommandBar, {400, 64}},
      {"symbols query", [](SizingView& v) { v.symbols_query = "pi"; }, M::symbols, P::Results, {400, 424}},
      {"notice", [](SizingView& v) { v.notice = "Saved."; }, M::system, P::CommandBar, {400, 152}},
      {"a notice wrapped taller than the room below the bar", [](SizingView& v) {
         // A notice_height that is set replaces the default allowance. The case before this test
         // sets none and gets 152, which is 64 + 88; here the bar gets 64 + 120.
         v.notice = "Conversation shutdown is unfinished: …";
         v.notice_height = 120;
       }, M::system, P::CommandBar, {400, 64 + 120}},
      {"dictation transcript row", [](SizingView& v) { v.dictation_transcript_mode = M::system; }, M::system,
       P::CommandBar, {400, 112}},
      {"chat", [](SizingView& v) {
         // The height is the body's 200, the composer's 84 (its content of 70 plus 14) and 48 for
         // a notice without a height of its own. The bar's 64 is not added.
         v.current_mode = M::chat;
         v.chat_body_height = 200;
         v.chat_composer_content_height = 70;
         v.notice = "x";
       }, M::chat, P::Results, {400, 200 + 84 + 48}},
      {"chat with a notice of four lines", [](SizingView& v) {
         v.current_mode = M::chat;
         v.chat_body_height = 200;
         v.chat_composer_content_height = 70;
         v.notice = "x";
         v.notice_height = 94;
       }, M::chat, P::Results, {400, 200 + 84 + 94}},
      {"saved frame of this layout", [](SizingView& v) {
         // A saved frame is an outer frame, so both margins and the decorations come off: 900 - 40
         // - 2 = 858 and 700 - 40 - 30 = 630. It applies to the layout its key names, so the key
         // is built for the same mode and presentation that are asked for.
         v.decorations = {2, 30};
         v.controlled_native_frame = ControlledFrame{layout_key(v, M::notes, P::Workspace), Rect{5, 5, 900, 700}};
       }, M::notes, P::Workspace, {900 - 40 - 2, 700 - 40 - 30}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh view, so no setting leaks into the next one.
    SizingView view = with_area(1920, 1080);
    c.set(view);
    expect_size(target_size(view, c.mode, c.presentation), c.expected, c.what);
  }
}

TEST(SizeTargets, FittedSurfaceAndMargin) {
  SizingView view = with_area(1000, 600);
  view.decorations = {10, 20};
  // The width is cut to 1000 - 40 - 10 = 950. The height limit is 600 - 40 - 20 = 540, so 500
  // passes unchanged.
  expect_size(clamp_to_work_area(view, P::Workspace, {2000, 500}), {950, 500}, "clamped width");
  // NaN and negative lengths become 0 and do not spread into later arithmetic.
  expect_size(clamp_to_work_area(view, P::Workspace, {std::nan(""), -3}), {0, 0}, "non-finite asks");
  SizingView none;
  expect_size(clamp_to_work_area(none, P::Workspace, {1234, 5678}), {1234, 5678}, "no area, no display");
  none.display_bounds = Rect{0, 0, 800, 600};
  expect_size(clamp_to_work_area(none, P::Workspace, {1234, 5678}), {760, 560}, "display bounds");
  SizingView wayland = with_area(1000, 600);
  wayland.native_wayland = true;
  wayland.viewport = {1920, 1040};
  // Here the asked size is ignored and the viewport returned, even though it is larger than the
  // work area.
  expect_size(clamp_to_work_area(wayland, P::Fullsize, {400, 64}), {1920, 1040}, "fullsize keeps viewport");

  EXPECT_EQ(window_margin(true, std::nullopt, P::Focus), 0);
  EXPECT_EQ(window_margin(false, std::nullopt, P::Focus), 20);
  // Dictation's margin of 12 wins over the zero that the same flag and presentation give without
  // it.
  EXPECT_EQ(window_margin(true, surface::kDictation, P::Focus), 12);
  EXPECT_EQ(window_margin(false, std::nullopt, P::CommandBar), 20);
}

// The own window is moved from the frame it stands in: the bounds as read, except on native
// Wayland, where the frame is rebuilt from the fitted surface at the same position.
TEST(SizeTargets, PlacementFrame) {
  SizingView view = with_area(1000, 600);
  view.decorations = {10, 20};
  const Rect bounds{30, 40, 123, 45};
  // The bounds come back untouched although 123 by 45 is not the size this layout would be given.
  EXPECT_EQ(placement_frame(view, M::chat, P::CommandBar, bounds), bounds);
  view.native_wayland = true;
  const Size fitted = clamp_to_work_area(view, P::CommandBar, target_size(view, M::chat, P::CommandBar));
  EXPECT_EQ(placement_frame(view, M::chat, P::CommandBar, bounds),
            (Rect{30, 40, fitted.width + 40 + 10, fitted.height + 40 + 20}));
  // The dictation margin of 12 a side makes the frame 24 larger than the surface, not 40.
  view.auxiliary = surface::kDictation;
  const Size pane = clamp_to_work_area(view, P::Workspace, target_size(view, M::files, P::Workspace));
  EXPECT_EQ(placement_frame(view, M::files, P::Workspace, bounds),
            (Rect{30, 40, pane.width + 24 + 10, pane.height + 24 + 20}));
}

TEST(SizeTargets, OverlaysAndPreviewRoom) {
  const Rect area{0, 0, 1000, 800};
  auto centered = centered_overlay_geometry(400, 200, area).value();
  EXPECT_EQ(centered, (Rect{300, 300, 400, 200}));
  // An overlay larger than the area is cut to it, whereas a zero width is refused with an error.
  EXPECT_EQ(centered_overlay_geometry(1200, 900, area).value(), (Rect{0, 0, 1000, 800}));
  EXPECT_EQ(centered_overlay_geometry(0, 10, area).error(), kCenteredOverlayInvalid);

  // The bar sits where a centred bar would, the rest grows down or up from it.
  auto down = compact_overlay_geometry(440, 300, 104, false, area).value();
  // A bar of 104 centred in 800 has its top at (800 - 104) / 2 = 348, and growing down keeps that
  // top.
  EXPECT_EQ(down, (Rect{280, 348, 440, 300}));
  auto up = compact_overlay_geometry(440, 300, 104, true, area).value();
  // Growing up keeps the bar's bottom at 348 + 104 = 452, so the top is 452 - 300 = 152.
  EXPECT_EQ(up, (Rect{280, 152, 440, 300}));
  EXPECT_EQ(compact_overlay_geometry(440, std::numeric_limits<double>::infinity(), 104, false, area).error(),
            kCompactOverlayInvalid);
  // The smallest positive double is still finite and positive, so it is accepted even though it is
  // far below the bar's height.
  EXPECT_TRUE(compact_overlay_geometry(440, std::numeric_limits<double>::denorm_min(), 104, false, area));
  // A bar taller than the work area is shrunk by the fit, as the algorithm says.
  auto tall = compact_overlay_geometry(440, 2000, 1000, false, area).value();
  EXPECT_EQ(tall, (Rect{280, 0, 440, 800}));

  EXPECT_EQ(preview_expansion_height(0, std::nullopt), 112);
  EXPECT_EQ(preview_expansion_height(3, std::nullopt), 320);
  EXPECT_EQ(preview_expansion_height(2, std::nullopt), 88);
  EXPECT_EQ(preview_expansion_height(8, area), 320);   // above: 348 of room, capped
  // The bar's top is at (500 - 104) / 2 = 198, and this room is below the cap of 320, so it is
  // used as it is.
  EXPECT_EQ(preview_expansion_height(1, Rect{0, 0, 1000, 500}), 198);  // below: 500 - (198 + 104)
}

TEST(SizeTargets, MinimumFrameTable) {
  // One view is changed step by step from here on, so each expectation also depends on the
  // assignments above it.
  SizingView view = with_area(1920, 1080);
  EXPECT_EQ(choose_minimum_frame(view, P::Workspace, true).content, (Size{1, 1}));
  EXPECT_EQ(choose_minimum_frame(view, P::Workspace, false).content, (Size{440, 350}));
  EXPECT_EQ(choose_minimum_frame(view, P::Results, false).content, (Size{440, 104}));
  view.current_mode = M::settings;
  // Minimums include the margin: the settings surface of 798 by 491 becomes 838 by 531.
  EXPECT_EQ(choose_minimum_frame(view, P::Expanded, false).content, (Size{838, 531}));
  view.settings_narrow = true;
  EXPECT_EQ(choose_minimum_frame(view, P::Expanded, false).content, (Size{606, 531}));
  // The overlay decides the minimum from here on, although the mode is still settings.
  view.auxiliary = surface::kMultiTool;
  EXPECT_EQ(choose_minimum_frame(view, P::Expanded, false).content, (Size{680, 620}));
  view.auxiliary = surface::kDictation;
  EXPECT_EQ(choose_minimum_frame(view, P::Expanded, false).content, (Size{400, 180}));
  view.auxiliary = surface::kCalculator;
  EXPECT_EQ(choose_minimum_frame(view, P::Expanded, false).kind, MinimumKind::Compact);

  MinimumFrame regular{MinimumKind::Regular, {440, 350}};
  // Decorations are added first, giving 444 by 380, and the sum is then cut to the 400 by 300
  // area, so the minimum never exceeds the screen.
  EXPECT_EQ(minimum_outer_frame(regular, {4, 30}, Rect{0, 0, 400, 300}).value(), (Size{400, 300}));
  EXPECT_EQ(minimum_outer_frame(regular, {4, 30}, std::nullopt).value(), (Size{444, 380}));
  EXPECT_EQ(minimum_outer_frame(regular, {4, 30}, Rect{0, 0, 0, 300}).error(), kInvalidMinimumFrame);
}

TEST(SizeTargets, CompactRequestOnWaylandTakesTheOverlaysContentPart) {
  SizingView view = with_area(1000, 300);
  view.native_wayland = true;
  view.music_tray_open = false;
  view.current_mode = M::files;
  view.search_text = "a";
  view.files_query = "a";
  view.files_results = 7;
  view.files_footer = 28;
  // 7 × 48 + 8 + 28 + 64 = 436, fitted to 300 - 40 = 260; the overlay keeps the bar's top at
  // the centred position and cuts the rest at the work area's bottom.
  auto size = compact_request_size(view, P::Results);
  // outer 260+40 = 300; bar 64+40 = 104 centred at y = 98; height min(300, 300 - 98) = 202.
  expect_size(size, {400, 202 - 40}, "wayland compact");
  // Off Wayland the overlay's cut at the bottom is not applied: 436 is only fitted to 300 - 40 =
  // 260.
  view.native_wayland = false;
  expect_size(compact_request_size(view, P::Results), {400, 260}, "x11 compact");
}

}  // namespace size_targets_test
}  // namespace
}  // namespace halvo::window_geometry
