/*
 * Checks the planner against rectangles worked out by hand, with displays passed in directly so
 * that no compositor is needed. Two helpers wrap plan_frames_on: one returns the single planned
 * frame, the other the error text, and tables of cases run through them. Most cases use a
 * 1920x1080 display at the origin and spacing factors of 1. The last test covers the geometry
 * helpers by themselves.
 */
#include "domain/window_actions/frame_plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo::window_actions {
namespace {
namespace frame_plan_test {

using C = WindowCommand;
const WindowRect kScreen{0, 0, 1920, 1080};
const WindowRect kWindow{100, 100, 800, 600};

// Returns "ok" for a plan that succeeds, so that success and refusal can share one table of
// strings.
std::string plan_error(C command, std::vector<WindowRect> windows, double gap = 1, double margin = 1,
                       std::vector<WindowRect> displays = {kScreen}) {
  auto plan = plan_frames_on(command, windows, gap, margin, displays);
  return plan ? "ok" : plan.error().message;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. On failure it gives a
// zero rectangle, which then also fails the caller's comparison.
WindowRect one(C command, WindowRect window = kWindow, std::vector<WindowRect> displays = {kScreen}) {
  auto plan = plan_frames_on(command, std::vector<WindowRect>{window}, 1, 1, displays);
  EXPECT_TRUE(plan.has_value()) << command_name(command) << ": " << (plan ? "" : plan.error().message);
  return plan && plan->size() == 1 ? plan->front() : WindowRect{};
}

// Thirds and decimal fractions are not exact in binary, so the sides are compared within a small
// tolerance.
void expect_near(const WindowRect& a, const WindowRect& b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
  EXPECT_NEAR(a.width, b.width, 1e-9);
  EXPECT_NEAR(a.height, b.height, 1e-9);
}

// One case traced: make_smaller takes 96 from 290 and 54 from 170, which falls below the minimums,
// so the size becomes 288x162. Keeping the centre moves x to 101 and y to 104. For center, a width
// of 2000 is cut to 1920 and y is (1080 - 500) / 2 = 290.
TEST(WindowActionsPlan, SingleWindowPlaces) {
  const struct {
    C command;
    WindowRect window;
    WindowRect expected;
  } cases[] = {
      {C::left_half, kWindow, {0, 0, 960, 1080}},
      {C::bottom_right_quarter, kWindow, {960, 540, 960, 540}},
      {C::split_2, kWindow, {0, 0, 960, 1080}},
      {C::top_right_eighth, kWindow, {960, 0, 480, 540}},
      {C::bottom_far_left_eighth, kWindow, {0, 540, 480, 540}},
      {C::split_8, kWindow, {0, 0, 480, 540}},
      {C::last_third, kWindow, {1280, 0, 640, 1080}},
      {C::first_two_thirds, kWindow, {0, 0, 1280, 1080}},
      {C::center_two_thirds, kWindow, {320, 0, 1280, 1080}},
      {C::last_two_thirds, kWindow, {640, 0, 1280, 1080}},
      {C::right_inset_panel, kWindow, {1200, 0, 720, 1080}},
      {C::sidecars, kWindow, {345.6, 0, 1228.8, 1080}},
      {C::right_seven_eighths, kWindow, {240, 0, 1680, 1080}},
      {C::almost_maximize, kWindow, {96, 54, 1728, 972}},
      {C::center_half, kWindow, {480, 0, 960, 1080}},
      {C::reasonable_size, kWindow, {447.5, 216, 1025, 648}},
      {C::center, {0, 0, 2000, 500}, {0, 290, 1920, 500}},
      {C::corner, kWindow, {1500, 0, 420, 300}},
      {C::maximize_height, {1500, 100, 800, 600}, {1120, 0, 800, 1080}},
      {C::maximize_width, kWindow, {0, 100, 1920, 600}},
      {C::move_left, kWindow, {4, 100, 800, 600}},
      {C::move_left, {50, 100, 800, 600}, {0, 100, 800, 600}},
      {C::move_down, kWindow, {100, 154, 800, 600}},
      {C::make_larger, kWindow, {52, 73, 896, 654}},
      {C::make_smaller, {100, 100, 290, 170}, {101, 104, 288, 162}},
      {C::make_larger, {0, 0, 1900, 1070}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    // Names the command in a failure, since the checks themselves sit in a shared helper.
    SCOPED_TRACE(command_name(c.command));
    expect_near(one(c.command, c.window), c.expected);
  }
}

TEST(WindowActionsPlan, ChoosesTheDisplayWithTheMostOverlapLaterOnTies) {
  // Listed right to left on purpose: the planner sorts by x, so the display at 1920 is the later
  // one.
  const std::vector<WindowRect> displays = {{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}};
  // The window spans 1820 to 2020, with 100 pixels of width on each display, so the tie goes to
  // the right one.
  expect_near(one(C::left_half, {1820, 0, 200, 100}, displays), {1920, 0, 640, 1024});
  // Spanning 1700 to 2100, it has 220 pixels on the left display and 180 on the right.
  expect_near(one(C::left_half, {1700, 0, 400, 100}, displays), {0, 0, 960, 1080});
  // Nothing overlaps: every display ties at zero and the last in x order wins.
  expect_near(one(C::maximize, {9000, 9000, 10, 10}, displays), {1920, 0, 1280, 1024});
}

TEST(WindowActionsPlan, MovesBetweenDisplaysInSortedOrder) {
  const std::vector<WindowRect> displays = {{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}, {-800, 0, 800, 600}};
  // The width is cut to 1280, and the height 900 is centred in 1024, which gives y 62.
  expect_near(one(C::next_display, {100, 100, 1600, 900}, displays), {1920, 62, 1280, 900});
  expect_near(one(C::previous_display, {100, 100, 1600, 900}, displays), {-800, 0, 800, 600});
  // From the last display the move wraps to the first in x order, where x is -800 + (800 - 300) /
  // 2 = -550.
  expect_near(one(C::next_display, {2000, 10, 300, 200}, displays), {-550, 200, 300, 200});
  EXPECT_EQ(plan_error(C::next_display, {kWindow}), "There is only one display.");
}

TEST(WindowActionsPlan, ArrangesSeveralWindows) {
  // Three windows in a split of four make three cells but still two rows, leaving the last place
  // empty.
  auto split4 = plan_frames_on(C::split_4, std::vector<WindowRect>(3, kWindow), 1, 1, std::vector{kScreen});
  ASSERT_TRUE(split4.has_value());
  ASSERT_EQ(split4->size(), 3u);
  // gap 15.36, margin 19.44: cells of 932.88 x 512.88, row-major.
  expect_near((*split4)[0], {19.44, 19.44, 932.88, 512.88});
  // The second column starts at 19.44 + 932.88 + 15.36 = 967.68.
  expect_near((*split4)[1], {967.68, 19.44, 932.88, 512.88});
  // The second row starts at 19.44 + 512.88 + 15.36 = 547.68.
  expect_near((*split4)[2], {19.44, 547.68, 932.88, 512.88});

  auto grid = plan_frames_on(C::grid, std::vector<WindowRect>(5, kWindow), 1, 1, std::vector{kScreen});
  ASSERT_TRUE(grid.has_value());
  ASSERT_EQ(grid->size(), 5u);
  EXPECT_NEAR((*grid)[2].y, (*grid)[0].y, 1e-9);  // three columns
  EXPECT_GT((*grid)[3].y, (*grid)[0].y);          // second row
  EXPECT_NEAR((*grid)[3].x, (*grid)[0].x, 1e-9);

  auto sidecars = plan_frames_on(C::sidecars, std::vector<WindowRect>(3, kWindow), 1, 1, std::vector{kScreen});
  ASSERT_TRUE(sidecars.has_value());
  // The inner width is 1920 - 2 * 19.44 = 1881.12, and 18% of it is about 338.6, capped at 280.
  expect_near((*sidecars)[1], {19.44, 19.44, 280, 1041.12});
  // The first window takes the middle: the inner width less two sides of 280 and two gaps of
  // 15.36.
  expect_near((*sidecars)[0], {19.44 + 280 + 15.36, 19.44, 1881.12 - 560 - 30.72, 1041.12});
  expect_near((*sidecars)[2], {19.44 + 1881.12 - 280, 19.44, 280, 1041.12});
}

// Two of the size limits traced: on 500x600 the sides take 180 each and the gaps 8 each out of
// 476, leaving 100 for the middle, under the minimum of 120. With 32 windows on 800x600, six rows
// share 576 - 40 = 536, about 89.3 each, just under the minimum of 90.
TEST(WindowActionsPlan, RefusesWhatItCannotPlan) {
  const std::string invalid = "The selected window set or spacing is invalid.";
  const std::string fit = "The requested layout does not fit the selected display or target count.";
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"gap 3.01", plan_error(C::maximize, {kWindow}, 3.01), invalid},
      {"gap NaN", plan_error(C::maximize, {kWindow}, NAN), invalid},
      {"margin 0.24", plan_error(C::maximize, {kWindow}, 1, 0.24), invalid},
      {"factors at their bounds", plan_error(C::maximize, {kWindow}, 0.25, 3), "ok"},
      {"33 windows", plan_error(C::grid, std::vector<WindowRect>(33, kWindow)), invalid},
      {"no windows", plan_error(C::grid, {}), invalid},
      {"empty window", plan_error(C::maximize, {{0, 0, 0, 10}}), invalid},
      {"no display", plan_error(C::maximize, {kWindow}, 1, 1, {}), "No valid display is available."},
      {"invalid display", plan_error(C::maximize, {kWindow}, 1, 1, {kScreen, {0, 0, NAN, 1}}),
       "No valid display is available."},
      {"native", plan_error(C::toggle_fullscreen, {kWindow}), "This action requires native state, not a frame plan."},
      {"restore", plan_error(C::restore, {kWindow}), "Restore requires the original observed selection."},
      {"maximize two", plan_error(C::maximize, {kWindow, kWindow}),
       "This action does not arrange multiple selected windows."},
      {"split-4 of five", plan_error(C::split_4, std::vector<WindowRect>(5, kWindow)), fit},
      {"split-2 of three", plan_error(C::split_2, std::vector<WindowRect>(3, kWindow)), fit},
      {"sidecars of two", plan_error(C::sidecars, {kWindow, kWindow}), fit},
      {"sidecars of four", plan_error(C::sidecars, std::vector<WindowRect>(4, kWindow)), fit},
      {"sidecars too narrow", plan_error(C::sidecars, std::vector<WindowRect>(3, kWindow), 1, 1, {{0, 0, 500, 600}}),
       fit},
      {"grid of 32 on a small display", plan_error(C::grid, std::vector<WindowRect>(32, kWindow), 1, 1,
                                                    {{0, 0, 800, 600}}),
       fit},
  };
  // The plans were already made while the table was being filled; this loop only compares the
  // texts.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(WindowActionsGeometry, ClampOverlapMatchAndFit) {
  // The width is cut to 1920, which forces x to 0, and y stops at 1080 - 400 = 680.
  EXPECT_EQ(clamp_into({-50, 900, 3000, 400}, kScreen), (WindowRect{0, 680, 1920, 400}));
  EXPECT_EQ(overlap_area({0, 0, 10, 10}, {5, 5, 10, 10}), 25);
  EXPECT_EQ(overlap_area({0, 0, 10, 10}, {10, 0, 10, 10}), 0);
  // Differences of exactly 2 still match, in both directions; 2.1 in the next check does not.
  EXPECT_TRUE(frames_match({0, 0, 100, 100}, {2, -2, 102, 98}));
  EXPECT_FALSE(frames_match({0, 0, 100, 100}, {2.1, 0, 100, 100}));
  // Equal rectangles still do not match when they are empty, because both must be valid.
  EXPECT_FALSE(frames_match({0, 0, 0, 100}, {0, 0, 0, 100}));

  auto fitted = geometry::fit_rect_into({1800, -20, 300, 200}, kScreen);
  ASSERT_TRUE(fitted.has_value());
  // The size is kept and the rectangle pushed back inside: x becomes 1920 - 300 = 1620, and y
  // rises from -20 to 0.
  EXPECT_EQ(*fitted, (WindowRect{1620, 0, 300, 200}));
  EXPECT_FALSE(geometry::fit_rect_into({0, 0, 10, 10}, {1e308, 0, 1e308, 10}).has_value());  // right edge overflows
  // The same overflow, this time in the rectangle being fitted: 1e308 + 1e308 is beyond the range
  // of a double.
  EXPECT_FALSE(geometry::fit_rect_into({1e308, 0, 1e308, 10}, kScreen).has_value());
  EXPECT_FALSE(geometry::fit_rect_into({0, 0, 10, 0}, kScreen).has_value());
  EXPECT_FALSE(geometry::fit_rect_into({0, 0, 10, 10}, {0, 0, INFINITY, 10}).has_value());
}

}  // namespace frame_plan_test
}  // namespace
}  // namespace halvo::window_actions
