// The panel's two shared readings: when the aurora moves (and the tick's phase with it), and
// which error the panel shows.

#include <gtest/gtest.h>

#include <chrono>

#include "ui/music/music_snapshot.h"
#include "ui/music/tests/music_fixture.h"
#include "ui/workspace_view/aurora_tick.h"

namespace halvo::ui::music {
namespace {
namespace music_backdrop_state_test {

using testing::PanelFixture;

// Shown expanded, ready, playing, aurora with motion, nothing in front.
void moving_state(MusicPanel& p) {
  // The fixture is shared by all cases of a test, so whatever a motion case changes has to be set
  // again here; otherwise one case would leak into the next.
  p.visible = true;
  p.panel_shown = true;
  p.closing = false;
  // An empty adapters object is enough, since readiness depends on the pointer being non-null.
  p.adapters = std::make_shared<const hm::MusicAdapters>();
  p.reduced_motion = false;
  // The default appearance is the aurora backdrop with motion on.
  p.appearance = hm::MusicAppearance{};
  p.panel_session.player = testing::playing();
  p.search_open = p.sidebar_open = p.tray_open = false;
  p.panel_focus = 0;
}

// Starts each case from the moving state and applies one change. The last five cases show that a
// side area stops the motion only when it is both open and in front: focus 3 with the sidebar
// closed, or an open sidebar with focus 2 and the tray closed, still moves.
TEST(MusicBackdropState, TheAuroraMovesOnlyWhileEveryConditionHolds) {
  PanelFixture f;
  const struct {
    const char* name;
    void (*change)(MusicPanel&);
    bool moving;
  } cases[] = {
      {"all hold", [](MusicPanel&) {}, true},
      {"solid backdrop", [](MusicPanel& p) { p.appearance.backdrop = hm::MusicBackdrop::solid; }, false},
      {"artwork backdrop", [](MusicPanel& p) { p.appearance.backdrop = hm::MusicBackdrop::artwork; }, false},
      {"motion off", [](MusicPanel& p) { p.appearance.motion = false; }, false},
      {"hidden", [](MusicPanel& p) { p.visible = false; }, false},
      {"closing", [](MusicPanel& p) { p.closing = true; }, false},
      {"not ready", [](MusicPanel& p) { p.adapters.reset(); }, false},
      {"motion reduced", [](MusicPanel& p) { p.reduced_motion = true; }, false},
      {"no playback", [](MusicPanel& p) { p.panel_session.player.reset(); }, false},
      {"paused", [](MusicPanel& p) { p.panel_session.player->state = hm::PlaybackState::paused; }, false},
      {"search open", [](MusicPanel& p) { p.search_open = true; }, false},
      {"sidebar in front", [](MusicPanel& p) { p.sidebar_open = true, p.panel_focus = 3; }, false},
      {"tray in front", [](MusicPanel& p) { p.tray_open = true, p.panel_focus = 2; }, false},
      {"sidebar open behind the tray", [](MusicPanel& p) { p.sidebar_open = true, p.panel_focus = 2; }, true},
      {"closed sidebar still named in front", [](MusicPanel& p) { p.panel_focus = 3; }, true},
      {"closed tray still named in front", [](MusicPanel& p) { p.panel_focus = 2; }, true},
  };
  for (const auto& c : cases) {
    f.with([&](MusicPanel& p, Cx&) {
      moving_state(p);
      c.change(p);
      EXPECT_EQ(p.aurora_motion_active(), c.moving) << c.name;
      // The snapshot has to agree with the panel's own answer, or the view and the tick would
      // differ on whether the backdrop moves.
      EXPECT_EQ(music_view_snapshot(p, p.now()).aurora_moving, c.moving) << c.name;
    });
  }
}

// With search open over a playing track the tick draws the frame it lacks and then rests: the
// phase stays and no further frame is asked for.
TEST(MusicBackdropState, TheTickRestsWhileSearchCoversTheBackdrop) {
  PanelFixture f;
  const auto tick_after_the_render_interval = [&] {
    // The extra 20 ms puts the clock clearly past the render interval, so the throttle cannot be
    // what holds a frame back.
    f.platform->dispatcher()->advance_clock(::halvo::workspace_view::kAuroraRenderEvery + std::chrono::milliseconds(20));
    f.with([](MusicPanel& p, Cx& cx) {
      // Stands in for the finished render job, which clears this flag itself. A flag set after the
      // tick then comes from that tick.
      p.tick_state.render_pending = false;
      p.tick(cx);
    });
  };
  f.with([](MusicPanel& p, Cx& cx) {
    moving_state(p);
    // Ties the panel's time to the test dispatcher, whose clock the helper above advances by hand.
    p.clock = cx.app().background_executor().dispatcher();
    p.search_open = true;
    p.bounds_width = 200;
    p.bounds_height = 100;
    p.tick(cx);
    EXPECT_TRUE(p.tick_state.render_pending);  // the first frame of the backdrop
    // Marks the first frame as arrived; otherwise the next tick would still lack one and ask again
    // despite the open search.
    p.tick_state.has_frame = true;
  });
  const float phase = f.with([](MusicPanel& p, Cx&) { return p.tick_state.phase; });
  tick_after_the_render_interval();
  f.with([&](MusicPanel& p, Cx&) {
    EXPECT_FALSE(p.tick_state.render_pending);
    // Exact equality is intended: a resting tick must not touch the phase at all.
    EXPECT_EQ(p.tick_state.phase, phase);
    // Search was the one condition holding the motion back, so the next tick must advance the
    // phase and ask for a frame.
    p.search_open = false;
  });
  tick_after_the_render_interval();
  f.with([&](MusicPanel& p, Cx&) {
    EXPECT_TRUE(p.tick_state.render_pending);
    EXPECT_NE(p.tick_state.phase, phase);
  });
  f.settle();
}

// Under the compact bar, once the panel was expanded and collapsed again, the tick renders no
// aurora frame: nothing of the panel's backdrop is in sight.
TEST(MusicBackdropState, ACollapsedPanelTicksNoFrame) {
  PanelFixture f;
  f.with([](MusicPanel& p, Cx& cx) {
    moving_state(p);
    p.clock = cx.app().background_executor().dispatcher();
    p.bounds_width = 200;
    p.bounds_height = 100;
    // Only this flag differs between the two ticks. The clock is not advanced in between, so the
    // frame requested by the second tick is due to the panel being shown.
    p.panel_shown = false;
    p.tick(cx);
    EXPECT_FALSE(p.tick_state.render_pending);
    p.panel_shown = true;
    p.tick(cx);
    EXPECT_TRUE(p.tick_state.render_pending);
  });
  f.settle();
}

// Fixes the precedence by setting several errors at once: a notice beats everything, the services'
// error comes next but counts only once the adapters exist, and the appearance or status error
// shows when nothing ahead of it applies.
TEST(MusicBackdropState, TheErrorShownIsTheFirstThatApplies) {
  PanelFixture f;
  const struct {
    const char* name;
    void (*set)(MusicPanel&);
    std::optional<std::string> shown;
  } cases[] = {
      {"none", [](MusicPanel&) {}, std::nullopt},
      {"a refused command before all",
       [](MusicPanel& p) {
         // Each source carries a distinct text, so the string that comes out tells which one was
         // chosen.
         p.notice = MusicError{"refused", false};
         p.services_error = "services";
         p.panel_session.player_error = MusicError{"status", false};
       },
       "refused"},
      {"ready: the services' error",
       [](MusicPanel& p) {
         p.services_error = "services";
         p.appearance_error = "appearance";
         p.panel_session.player_error = MusicError{"status", false};
       },
       "services"},
      {"starting: never the services' error",
       [](MusicPanel& p) {
         // With the adapters gone the services' error is passed over although it is set, and the
         // status error shows instead.
         p.adapters.reset();
         p.services_error = "services";
         p.panel_session.player_error = MusicError{"status", false};
       },
       "status"},
      {"starting: the appearance's error",
       [](MusicPanel& p) {
         p.adapters.reset();
         p.appearance_error = "appearance";
       },
       "appearance"},
      {"the status read last", [](MusicPanel& p) { p.panel_session.player_error = MusicError{"status", false}; }, "status"},
  };
  for (const auto& c : cases) {
    f.with([&](MusicPanel& p, Cx&) {
      moving_state(p);
      // `moving_state` does not touch the error fields, so they are cleared here. The case's own
      // change must come last, because some cases drop the adapters that `moving_state` has just
      // put back.
      p.notice.reset();
      p.services_error.reset();
      p.appearance_error.reset();
      p.panel_session.player_error.reset();
      c.set(p);
      const auto error = p.current_error();
      // Both sides become an optional string, so "no error" and an error with empty text stay
      // distinct.
      EXPECT_EQ(error ? std::optional<std::string>(*error) : std::nullopt, c.shown) << c.name;
      EXPECT_EQ(music_view_snapshot(p, p.now()).error, c.shown) << c.name;
    });
  }
}

}  // namespace music_backdrop_state_test
}  // namespace
}  // namespace halvo::ui::music
