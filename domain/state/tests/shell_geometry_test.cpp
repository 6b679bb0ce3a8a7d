/*
 * Pins the layout arithmetic to hand-worked rectangles, so a changed margin or rounding rule shows
 * up as a wrong number. Window, footer and sidebar sizes go into `shell_layout::compute` and the
 * returned frames are compared whole; later cases check radii, the header frame and size limits.
 * The radii case changes the shared current shape family and leaves it at rounded.
 */
#include "domain/state/shell_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo {
namespace {
namespace shell_geometry_test {

using geometry::Rect;
using geometry::Size;

TEST(StateShellGeometry, SidebarOnlyFrame) {
  auto frames = shell_layout::compute({1000, 700, 0, 0, 220, 0}, ShapeFamily::rounded);
  EXPECT_EQ(frames.margin, 8);
  EXPECT_EQ(frames.window, (Rect{0, 0, 1000, 700}));
  // The content starts at 220 and keeps a margin of 8 at the right: 1000 - 220 - 8 = 772.
  EXPECT_EQ(frames.content, (Rect{220, 8, 772, 684}));
  EXPECT_EQ(frames.sidebar, (Rect{8, 8, 204, 684}));
  EXPECT_EQ(frames.footer, Rect{});
  EXPECT_EQ(frames.corner_panel, Rect{});
  EXPECT_EQ(frames.content_radius, 18);
  EXPECT_EQ(shell_layout::compute({1000, 700, 0, 0, 220, 0}, ShapeFamily::squared).content_radius, 2);
}

TEST(StateShellGeometry, FooterWithCornerPanel) {
  auto frames = shell_layout::compute({1000, 700, 200, 60, 220, 72}, ShapeFamily::rounded);
  EXPECT_EQ(frames.content, (Rect{220, 8, 772, 620}));
  EXPECT_EQ(frames.corner_panel, (Rect{8, 636, 200, 56}));
  // The band of 72 holds a panel of 56 with a margin of 8 above and below, so 636 + 56 + 8 = 700.
  EXPECT_EQ(frames.footer, (Rect{220, 636, 772, 56}));
  EXPECT_EQ(frames.sidebar, (Rect{8, 8, 204, 620}));
}

TEST(StateShellGeometry, SmallAndEmptyWindows) {
  // The margin shrinks to half the shorter side: 6 / 2 = 3.
  EXPECT_EQ(shell_layout::compute({10, 6, 0, 0, 0, 0}).margin, 3);
  EXPECT_EQ(shell_layout::compute({0, 700, 200, 60, 220, 72}), shell_layout::ShellFrames{});
  EXPECT_EQ(shell_layout::compute({NAN, 700, 0, 0, 0, 0}), shell_layout::ShellFrames{});
  auto no_sidebar = shell_layout::compute({1000, 700, 0, 0, 0, 0});
  EXPECT_EQ(no_sidebar.content.x, 8);
  EXPECT_EQ(no_sidebar.sidebar, Rect{});
}

TEST(StateShellGeometry, CurrentFamilyChoosesTheRadii) {
  shape::set_current_family(ShapeFamily::squared);
  EXPECT_TRUE(shape::radii().squared);
  EXPECT_EQ(shape::inner_radius(100), 2);
  shape::set_current_family(ShapeFamily::rounded);
  EXPECT_EQ(shape::radii().corners[0], 26);
  EXPECT_EQ(shape::inner_radius(30), 0);
  EXPECT_EQ(shape::inner_radius(-INFINITY), 0);
}

TEST(StateShellGeometry, HeaderFrame) {
  auto frames = frame::with_header(300, 200);
  EXPECT_EQ(frames.header, (Rect{8, 8, 284, 40}));
  EXPECT_EQ(frames.content, (Rect{8, 48, 284, 144}));
  // A width of 10 cannot hold two margins of 8, so both frames collapse to zero width at the
  // middle, x = 5.
  auto tiny = frame::with_header(10, 30);
  EXPECT_EQ(tiny.header, (Rect{5, 8, 0, 14}));
  EXPECT_EQ(tiny.content, (Rect{5, 22, 0, 0}));
}

TEST(StateShellGeometry, SizeClampAndFit) {
  // Each bound gives up 40: 800 - 40 = 760.
  EXPECT_EQ(size::clamp_to_bounds({900, 900}, {800, 600}), (Size{760, 560}));
  EXPECT_EQ(size::clamp_to_bounds({900, 900}, {NAN, 600}), (Size{0, 560}));
  EXPECT_TRUE(size::fits({100, 100}, {100.9, 100.9}));
  EXPECT_FALSE(size::fits({100, 100}, {101.1, 100}));
}

}  // namespace shell_geometry_test
}  // namespace
}  // namespace halvo
