#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {

using test::BoxElement;
using test::sized;

class WindowObservers : public ::testing::Test, public test::WindowTest {
 protected:
  void SetUp() override {
    open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  }
};

TEST_F(WindowObservers, BoundsObserversSeeTheNewGeometryUntilTheyUnsubscribe) {
  std::vector<Size<float>> seen;
  int once = 0;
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

TEST_F(WindowObservers, GeometryNotificationsReachTheObserversAndAFailedDeliveryIsKept) {
  std::vector<std::pair<GeometryNotification, std::uint64_t>> seen;
  auto subscription = update_window([&](Window& w, App&) {
    return w.observe_native_geometry([&](GeometryNotification kind, std::uint64_t value, Window&, App&) {
      seen.emplace_back(kind, value);
      return true;
    });
  });
  ASSERT_TRUE(native->geometry_callback);
  native->geometry_callback(3, 640);
  EXPECT_EQ(seen, (std::vector<std::pair<GeometryNotification, std::uint64_t>>{{3, 640}}));

  // Delivered while the application is in use, the notification cannot reach the window.
  with([&](App&) { native->geometry_callback(4, 1); });
  EXPECT_EQ(seen.size(), 1u);
  const std::string failed =
      std::string("native geometry observer previously failed: ") + kAppBorrowedForWindowUpdate;
  update_window([&](Window& w, App&) {
    auto minimum = w.set_native_minimum_size(200, 100);
    ASSERT_FALSE(minimum);
    EXPECT_EQ(minimum.error().message, failed);
    auto bounds = w.observed_native_bounds();
    ASSERT_FALSE(bounds);
    EXPECT_EQ(bounds.error().message, failed);
    w.resize({300, 300});
  });
  EXPECT_TRUE(std::find(native->operations.begin(), native->operations.end(), "resize 300x300") ==
              native->operations.end());
}

}  // namespace
}  // namespace glaze
