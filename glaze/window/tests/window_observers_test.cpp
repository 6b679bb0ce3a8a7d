/*
 * Drives a test window through resizes, appearance and activity changes, geometry notifications
 * and close requests, and checks what the registered callbacks see. An observer runs after the
 * window has stored the new state, so it can read that state from the window it is given. It goes
 * on running while its subscription is held and it returns true. The close hook is different:
 * there is one at a time, and its result decides whether the window may close.
 */
#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace window_observers_test {

using test::BoxElement;
using test::sized;

class WindowObservers : public ::testing::Test, public test::WindowTest {
 protected:
  // The tests simulate native events, so each needs a window that is already open.
  void SetUp() override {
    open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  }
};

TEST_F(WindowObservers, BoundsObserversSeeTheNewGeometryUntilTheyUnsubscribe) {
  std::vector<Size<float>> seen;
  int once = 0;
  // Both subscriptions are moved out of the update because dropping one ends its observer; left
  // inside, they would be gone before the first resize.
  auto [kept, dropped] = update_window([&](Window& w, App&) {
    Subscription a = w.observe_bounds([&](Window& win, App&) {
      seen.push_back(win.viewport_size());
      return true;
    });
    Subscription b = w.observe_bounds([&](Window&, App&) {
      ++once;
      return false;  // asks to go after its first run
    });
    return std::pair{std::move(a), std::move(b)};
  });
  native->simulate_resize({300, 200}, 2);
  native->simulate_resize({320, 240}, 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Size<float>{300, 200}));
  EXPECT_EQ(seen[1], (Size<float>{320, 240}));
  // Two resizes but a single run: returning false ended this observer even though its subscription
  // is still held.
  EXPECT_EQ(once, 1);
  { Subscription gone = std::move(kept); }
  native->simulate_resize({100, 100}, 1);
  EXPECT_EQ(seen.size(), 2u);  // a dropped subscription no longer runs
}

TEST_F(WindowObservers, AppearanceAndActivationObserversRunWithTheStoredState) {
  std::vector<WindowAppearance> appearances;
  std::vector<bool> activity;
  auto subscriptions = update_window([&](Window& w, App&) {
    std::vector<Subscription> all;
    all.push_back(w.observe_appearance([&](Window& win, App&) {
      appearances.push_back(win.appearance());
      return true;
    }));
    all.push_back(w.observe_activation([&](Window& win, App&) {
      activity.push_back(win.is_active());
      return true;
    }));
    return all;
  });
  native->simulate_appearance(WindowAppearance::Dark);
  native->simulate_active(true);
  native->simulate_active(false);
  EXPECT_EQ(appearances, std::vector<WindowAppearance>{WindowAppearance::Dark});
  EXPECT_EQ(activity, (std::vector<bool>{true, false}));
  EXPECT_EQ(update_window([](Window& w, App&) { return w.appearance(); }), WindowAppearance::Dark);
}

TEST_F(WindowObservers, GeometryNotificationsReachObserversAndAnUnreachableWindowIsRemembered) {
  std::vector<GeometryNotification> seen;
  Subscription kept = update_window([&](Window& w, App&) {
    EXPECT_FALSE(w.geometry_notifications_refused());
    return w.observe_geometry_interaction([&](GeometryNotification kind, Window&, App&) {
      seen.push_back(kind);
      return true;
    });
  });
  native->simulate_geometry_notification(1);
  native->simulate_geometry_notification(255);
  EXPECT_EQ(seen, (std::vector<GeometryNotification>{1, 255}));
  // Shows that the operation works before the failure below, so the later refusal must come from
  // the missed notification.
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.set_native_minimum_size(100, 100).has_value(); }));

  // While the window is out for an update the notification cannot reach it: the geometry
  // operations from then on say why instead of acting.
  update_window([&](Window&, App&) { native->simulate_geometry_notification(1); });
  // The observer was not called for the notification that arrived during the update; it still
  // holds just 1 and 255.
  EXPECT_EQ(seen.size(), 2u);
  auto refused = update_window([](Window& w, App&) { return w.set_native_minimum_size(100, 100); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("native geometry observer previously failed: ")) << refused.error().message;
  auto state = update_window([](Window& w, App&) { return w.native_interaction_state(); });
  ASSERT_FALSE(state);
  // A different operation reports the same text, so the first failure is kept and repeated, not
  // worked out anew for each call.
  EXPECT_EQ(state.error().message, refused.error().message);
}

TEST_F(WindowObservers, TheCloseHookDecidesWhetherACloseRequestGoesAhead) {
  // Without a hook every request closes, as the back ends always did.
  EXPECT_TRUE(native->simulate_close_request());
  int asked = 0;
  bool allow = false;
  update_window([&](Window& w, App&) {
    w.on_should_close([&](Window&, App&) {
      ++asked;
      return allow;
    });
  });
  EXPECT_FALSE(native->simulate_close_request());
  allow = true;
  EXPECT_TRUE(native->simulate_close_request());
  EXPECT_EQ(asked, 2);
  // A hook that replaces itself while it runs: the replacement answers the next request.
  update_window([&](Window& w, App&) {
    w.on_should_close([&](Window& win, App&) {
      win.on_should_close([&](Window&, App&) {
        ++asked;
        return true;
      });
      return false;
    });
  });
  // The outer hook refuses without counting and installs its replacement. The next request is
  // answered and counted by that replacement, so the count goes from 2 to 3.
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(native->simulate_close_request());
  EXPECT_EQ(asked, 3);
}

TEST(WindowAppearanceAtOpening, TheNativeAppearanceIsReadOnceTheWindowHasOpened) {
  test::WindowTest t;
  std::vector<WindowAppearance> seen;
  // Kept outside the render callback so that the observer outlives the first render. Being
  // declared after the fixture and the vector, it is destroyed before both.
  std::optional<Subscription> observer;
  t.open([&](Window& w, App&) {
    // The first render comes before the opening's deferred appearance change.
    if (!observer) {
      t.native->appearance_value = WindowAppearance::Dark;
      observer = w.observe_appearance([&](Window& win, App&) {
        seen.push_back(win.appearance());
        return true;
      });
    }
    return into_any_element(BoxElement{sized(10, 10)});
  });
  // The dark value was set during the first render, after the window had been created, and reached
  // the observer exactly once.
  EXPECT_EQ(seen, std::vector<WindowAppearance>{WindowAppearance::Dark});
  EXPECT_EQ(t.update_window([](Window& w, App&) { return w.appearance(); }), WindowAppearance::Dark);
}

}  // namespace window_observers_test
}  // namespace
}  // namespace glaze
