#include "ui/window_geometry/reconcile.h"

#include "domain/state/intent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace halvo::window_geometry {
namespace {
namespace reconcile_test {

using geometry::Rect;
using geometry::Size;
using namespace std::chrono_literals;

// An X11-like window whose manager honours placements, optionally short of the asked size.
struct ScriptedWindow : NativeWindowLink {
  bool wayland = false;
  Size view{800, 600};
  Decorations deco{0, 0};
  Rect outer{100, 100, 800, 600};
  std::optional<Rect> area = Rect{0, 0, 1920, 1080};
  double shortfall = 0;
  std::vector<Rect> placements;
  std::vector<std::function<void()>> timers;
  Clock::time_point clock = Clock::time_point{} + 1000s;

  bool native_wayland() override { return wayland; }
  Size viewport() override { return view; }
  Rect outer_bounds() override { return outer; }
  std::expected<std::optional<Rect>, std::string> display_work_area() override { return area; }
  void resize_content(Size size) override {
    view = {size.width - shortfall, size.height - shortfall};
    outer.width = view.width + deco.width;
    outer.height = view.height + deco.height;
  }
  // While set, the window manager has not yet answered a placement: the window stays as it was.
  bool slow_manager = false;
  std::optional<std::string> request_native_placement(const Rect& frame) override {
    placements.push_back(frame);
    if (slow_manager) return std::nullopt;
    outer = {frame.x, frame.y, frame.width - shortfall, frame.height - shortfall};
    view = {outer.width - deco.width, outer.height - deco.height};
    return std::nullopt;
  }
  std::expected<std::uint8_t, std::string> set_minimum_frame(Size) override { return std::uint8_t{1}; }
  void schedule(std::chrono::milliseconds, std::function<void()> callback) override {
    timers.push_back(std::move(callback));
  }
  Clock::time_point now() override { return clock; }
  std::optional<std::string> compositor_place(const WholeRect&) override { return "unavailable"; }
  std::optional<std::string> compositor_set_state(std::uint8_t) override { return "unavailable"; }
  void run_timers() {
    auto due = std::exchange(timers, {});
    for (auto& t : due) t();
  }
};

struct Fixture {
  DomainState state;
  ScriptedWindow window;
  GeometryController controller{state, window, [] { return SizingView{}; }, false};
  Fixture() {
    state.presentation = 2;
    state.mode = WorkspaceMode::notes;
    // The screen was read before: the first pass does not replace the request with the
    // canonical surface of a newly seen work area.
    if (window.area) controller.fields().native_frame = NativeFrame{*window.area, window.deco};
  }
  Size accepted() const {
    return state.deferred_transition ? Size{state.deferred_transition->width, state.deferred_transition->height}
                                     : Size{-1, -1};
  }
};

TEST(Reconcile, WithoutAWorkAreaASizeAdoptedWithinToleranceIsAcceptedUnverified) {
  Fixture f;
  f.window.area.reset();
  f.window.shortfall = 0.4;
  f.controller.request({700, 500});
  // Resized to content plus margins; 0.4 short is still the same size.
  EXPECT_EQ(f.controller.fields().geometry_error, std::string(kNoUsableWorkArea));
  f.controller.reconcile();
  EXPECT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.accepted(), (Size{700, 500}));
  EXPECT_TRUE(f.window.placements.empty());
}

TEST(Reconcile, AShortWindowIsReportedAfterTheDeadlineAndAcceptedLaterWhenItComplies) {
  Fixture f;
  f.window.shortfall = 0.6;
  f.controller.request({700, 500});
  ASSERT_TRUE(f.state.active_transition);
  ASSERT_FALSE(f.window.placements.empty());
  EXPECT_EQ(f.window.placements.back(), (Rect{100, 100, 740, 540}));  // the observed origin kept
  EXPECT_EQ(f.window.timers.size(), 1u);
  f.window.clock += 1s;
  f.window.run_timers();
  EXPECT_TRUE(f.state.active_transition);
  EXPECT_FALSE(f.controller.fields().geometry_error);
  f.window.clock += 1s;
  f.window.run_timers();
  EXPECT_EQ(f.controller.fields().geometry_error, std::string(kNotAccepted));
  EXPECT_FALSE(f.controller.fields().request_started);
  ASSERT_TRUE(f.state.active_transition);
  EXPECT_TRUE(f.window.timers.empty());

  // The window manager complies later: a pass that finds the size and the placement accepts.
  f.window.shortfall = 0;
  f.window.request_native_placement(*f.controller.fields().requested);
  f.controller.adopt_native_viewport();
  f.controller.reconcile();
  EXPECT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.accepted(), (Size{700, 500}));
}

TEST(Reconcile, ASecondRequestReplacesTheFirstAndItsFollowUpReconcilesTheSecond) {
  Fixture f;
  f.window.shortfall = 3;  // nothing is accepted at once
  f.controller.request({700, 500});
  f.controller.request({600, 400});
  ASSERT_TRUE(f.state.active_transition);
  EXPECT_EQ(f.state.active_transition->width, 600);
  ASSERT_EQ(f.window.timers.size(), 1u);  // one follow-up at a time
  f.window.shortfall = 0;
  f.window.request_native_placement(*f.controller.fields().requested);
  f.window.run_timers();
  EXPECT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.accepted(), (Size{600, 400}));
}

TEST(Reconcile, PlacementVerificationToleratesOnePixelOfOrigin) {
  const Rect requested{100, 100, 740, 540};
  const Rect area{0, 0, 1920, 1080};
  const Size viewport{740, 540};
  EXPECT_TRUE(placement_verified(Rect{101, 99, 740, 540}, requested, area, viewport, {}));
  EXPECT_FALSE(placement_verified(Rect{101.01, 100, 740, 540}, requested, area, viewport, {}));
  EXPECT_FALSE(placement_verified(Rect{100, 100, 740.5, 540}, requested, area, viewport, {}));
  EXPECT_FALSE(placement_verified(Rect{1182, 100, 740, 540}, Rect{1182, 100, 740, 540}, area, viewport, {}));
  EXPECT_FALSE(placement_verified(std::nullopt, requested, area, viewport, {}));
}

TEST(Reconcile, CompositorRectanglesAreWholeAndPositive) {
  EXPECT_EQ(compositor_rectangle(Rect{10.5, -10.5, 400.4, 64.6}).value(), (WholeRect{11, -11, 400, 65}));
  EXPECT_EQ(compositor_rectangle(Rect{0, 0, 0.4, 10}).error(), kCompositorDimensions);
  EXPECT_EQ(compositor_rectangle(Rect{0, 0, 2'000'000, 10}).error(), kInvalidCompositorRect);
  EXPECT_EQ(compositor_rectangle(Rect{std::nan(""), 0, 10, 10}).error(), kInvalidCompositorRect);
}

TEST(Reconcile, ForceRecordsEvenTheAcceptedSizeAndTheContentCheckSkipsIt) {
  Fixture f;
  f.window.area.reset();
  f.controller.request({760, 560});  // the viewport already gives it: accepted unverified
  ASSERT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.controller.request_geometry({760, 560}, f.controller.observed_content(), true, false), 0);
  EXPECT_EQ(f.controller.request_geometry({760, 560}, f.controller.observed_content(), false, true), 1);
  ASSERT_TRUE(f.state.active_transition);
  EXPECT_EQ(f.state.active_transition->width, 760);
}

TEST(Reconcile, AnExhaustedIdentityCounterFailsTheRecordingAndChangesNothing) {
  Fixture f;
  f.window.wayland = true;
  f.state.transition_counter = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(f.controller.request_geometry({700, 500}, {0, 0}, false, false), 2);
  EXPECT_FALSE(f.state.active_transition);

  // On X11 the refusal is the geometry error, and no new size is recorded.
  Fixture x11;
  x11.state.transition_counter = std::numeric_limits<std::uint64_t>::max();
  x11.controller.request({700, 500});
  EXPECT_EQ(x11.controller.fields().geometry_error, std::string(state::kTransitionExhaustedMessage));
  EXPECT_FALSE(x11.state.active_transition);
  EXPECT_EQ(x11.state.transition_counter, std::numeric_limits<std::uint64_t>::max());
}

TEST(Reconcile, WaylandWithoutTheCompositorServiceNeverPlacesAndReportsAfterTheDeadline) {
  Fixture f;
  f.window.wayland = true;
  f.controller.request({700, 500});
  EXPECT_TRUE(f.window.placements.empty());
  ASSERT_TRUE(f.state.active_transition);
  f.window.clock += 2s;
  f.window.run_timers();
  EXPECT_EQ(f.controller.fields().geometry_error, std::string(kNotAccepted));
  EXPECT_TRUE(f.state.active_transition);  // left pending, never dropped
  EXPECT_TRUE(f.window.placements.empty());
}

// The bar is centred on the screen; the window growing out of it keeps the bar's centre, and
// from then on keeps its own origin while it changes size.
TEST(Reconcile, AWindowGrowingOutOfTheBarKeepsItsCentreThenItsOrigin) {
  Fixture f;
  f.state.presentation = 0;
  f.controller.request({400, 64});
  f.window.run_timers();
  ASSERT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.window.outer, (Rect{740, 488, 440, 104}));

  // Terminal mode's workspace window; the window manager answers only after a second pass.
  f.state.presentation = 2;
  f.window.slow_manager = true;
  f.controller.request({1271.8, 777.6});
  const Rect grown{960 - 1311.8 / 2, 540 - 817.6 / 2, 1311.8, 817.6};
  ASSERT_FALSE(f.window.placements.empty());
  EXPECT_EQ(f.window.placements.back(), grown);
  f.controller.reconcile();  // still the bar on screen: the same frame is asked for, not the bar's origin
  EXPECT_EQ(f.window.placements.back(), grown);
  f.window.slow_manager = false;
  f.window.request_native_placement(grown);
  f.window.run_timers();
  ASSERT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.accepted(), (Size{1271.8, 777.6}));

  // A narrower mode keeps the origin; a taller one moves up only as far as the screen makes it.
  f.controller.request({691.2, 777.6});
  f.window.run_timers();
  EXPECT_EQ(f.window.outer, (Rect{grown.x, grown.y, 731.2, 817.6}));
  f.controller.request({691.2, 1000});
  f.window.run_timers();
  EXPECT_EQ(f.window.outer, (Rect{grown.x, 40, 731.2, 1040}));
  f.controller.request({691.2, 777.6});
  f.window.run_timers();
  EXPECT_EQ(f.window.outer, (Rect{grown.x, 40, 731.2, 817.6}));
}

// Typing re-asks for the size the window already has: nothing is placed or recorded again
// until the size, the work area or the window's frame on screen differ from what was placed.
TEST(Reconcile, ARequestForThePlacedSizeLeavesTheWindowAloneUntilSomethingChanged) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    Size asked;
    Rect placed;
  };
  const std::vector<Case> cases{
      {"another size", [](Fixture&) {}, {500, 64}, Rect{690, 488, 540, 104}},
      {"a smaller work area", [](Fixture& f) { f.window.area = Rect{0, 0, 1280, 720}; }, {400, 64},
       Rect{420, 308, 440, 104}},
      {"moved by another program", [](Fixture& f) { f.window.outer.x = 10; }, {400, 64}, Rect{740, 488, 440, 104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.state.presentation = 0;
    f.controller.request({400, 64});
    f.window.run_timers();
    ASSERT_FALSE(f.state.active_transition);
    ASSERT_EQ(f.window.outer, (Rect{740, 488, 440, 104}));
    const auto placed = f.window.placements.size();
    const auto transitions = f.state.transition_counter;
    for (int key = 0; key < 3; ++key) f.controller.request({400, 64});
    EXPECT_EQ(f.window.placements.size(), placed);
    EXPECT_EQ(f.state.transition_counter, transitions);
    EXPECT_TRUE(f.window.timers.empty());
    EXPECT_FALSE(f.controller.fields().request_started);

    c.change(f);
    f.controller.request(c.asked);
    f.window.run_timers();
    ASSERT_GT(f.window.placements.size(), placed);
    EXPECT_EQ(f.window.placements.back(), c.placed);
    EXPECT_FALSE(f.state.active_transition);
    EXPECT_EQ(f.accepted(), c.asked);
  }
}

// Where the user drops the window is its place: a growth afterwards keeps that origin.
TEST(Reconcile, AfterTheUserMovesTheWindowItGrowsFromWhereItWasPut) {
  Fixture f;
  f.state.presentation = 0;
  f.controller.request({400, 64});
  f.window.run_timers();
  f.state.presentation = 2;
  f.controller.request({691.2, 777.6});
  f.window.run_timers();
  ASSERT_FALSE(f.state.active_transition);
  f.controller.native_geometry_notification(0);
  f.window.request_native_placement(Rect{30, 50, 731.2, 817.6});
  f.controller.adopt_native_viewport();
  f.controller.native_geometry_notification(kInteractionEnd);
  f.controller.request({1271.8, 777.6});
  f.window.run_timers();
  EXPECT_EQ(f.window.outer, (Rect{30, 50, 1311.8, 817.6}));
}

// The search results grow and shrink the bar faster than a busy window manager answers: the
// window still shows the rows' size when it is asked for that size again, after a shorter frame
// went out for the "Searching…" line. The shorter frame lands after that; the window is put back
// at the rows' size, not left a row short.
TEST(Reconcile, AFrameAnsweredAfterALaterRequestForTheShownSizeIsReplacedByThatSize) {
  Fixture f;
  f.state.presentation = 0;
  f.controller.request({400, 168});
  f.window.run_timers();
  ASSERT_FALSE(f.state.active_transition);
  const Rect rows = f.window.outer;
  // The manager answers each placement only when the test lets it, as its bounds events do.
  const auto answer = [&f](const Rect& frame) {
    f.window.outer = frame;
    f.window.view = {frame.width, frame.height};
    f.controller.adopt_native_viewport();
    f.window.run_timers();
  };
  f.window.slow_manager = true;
  f.controller.request({400, 112});
  ASSERT_FALSE(f.window.placements.empty());
  const Rect searching = f.window.placements.back();
  ASSERT_NE(searching, rows);
  f.controller.request({400, 168});
  f.window.run_timers();
  answer(searching);
  for (std::size_t guard = 0; f.window.outer != f.window.placements.back() && guard < 4; ++guard)
    answer(f.window.placements.back());
  EXPECT_EQ(f.window.outer, rows);
  EXPECT_FALSE(f.state.active_transition);
  EXPECT_EQ(f.accepted(), (Size{400, 168}));
  EXPECT_TRUE(f.controller.fields().native_placement_observed);
  // Nothing more is placed once the window stands at the size asked for.
  const std::size_t placed = f.window.placements.size();
  answer(rows);
  EXPECT_EQ(f.window.placements.size(), placed);
}

TEST(Interaction, AResizeByTheUserIsRememberedForItsLayoutAndEndsWithoutResuming) {
  Fixture f;
  f.controller.request({700, 500});
  EXPECT_TRUE(f.state.active_transition);  // placed, not yet seen where it was put
  f.window.run_timers();                   // the follow-up observes the placement
  ASSERT_FALSE(f.state.active_transition);
  f.controller.native_geometry_notification(1);
  EXPECT_TRUE(f.controller.native_interaction_blocks());
  f.window.request_native_placement(Rect{50, 60, 900, 700});  // the user's resize
  f.controller.adopt_native_viewport();
  f.controller.native_geometry_notification(kInteractionEnd);
  EXPECT_FALSE(f.controller.fields().native_geometry);
  ASSERT_TRUE(f.controller.fields().controlled_native_frame);
  EXPECT_EQ(f.controller.fields().controlled_native_frame->frame, (Rect{50, 60, 900, 700}));
  EXPECT_EQ(f.accepted(), (Size{860, 660}));
  // The saved frame is now this layout's canonical surface.
  EXPECT_EQ(target_size(f.controller.sizing(), WorkspaceMode::notes, ShellPresentation::Workspace), (Size{860, 660}));

  Fixture g;
  g.controller.native_geometry_notification(kInteractionEnd);
  EXPECT_EQ(g.controller.fields().geometry_observation_error, std::string(kEndWithoutBegin));
}

}  // namespace reconcile_test
}  // namespace
}  // namespace halvo::window_geometry
