// The geometry controller's view of a Glaze window: the window checks sizes and its native
// geometry observation before the native window is asked.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/glaze/window_fixture.h"
#include "ui/window_geometry/glaze_window_link.h"

namespace halvo::window_geometry {
namespace {
namespace glaze_window_link_test {

class GlazeLink : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    open([](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
    with([&](glaze::App& app) {
      link = std::make_unique<GlazeWindowLink>(app, handle.window_id);
      wayland = std::make_unique<WaylandWindowLink>(app, handle.window_id);
    });
  }
  // Runs `f` with `l` bound to the window, inside an update of it, as the controller's passes do.
  template <typename F>
  auto pass(GlazeWindowLink& l, F&& f) {
    return update_window([&](glaze::Window& window, glaze::App&) {
      l.bind(window);
      return f(l);
    });
  }
  std::expected<std::uint8_t, std::string> set_minimum(geometry::Size size) {
    return pass(*link, [&](GlazeWindowLink& l) { return l.set_minimum_frame(size); });
  }
  // A notification that arrives while the window is out for an update cannot reach it: the
  // window remembers the failure.
  void fail_geometry_observation() {
    update_window([&](glaze::Window&, glaze::App&) { native->simulate_geometry_notification(1); });
  }
  std::unique_ptr<GlazeWindowLink> link;
  std::unique_ptr<WaylandWindowLink> wayland;
};

TEST_F(GlazeLink, AMinimumFrameThatIsNotFiniteAndPositiveNeverReachesTheNativeWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    geometry::Size size;
    const char* why;
  } refused[] = {{{0, 350}, "zero width"},  {{440, -1}, "negative height"}, {{inf, 350}, "infinite width"},
                 {{440, nan}, "NaN height"}};
  for (const auto& c : refused) {
    auto applied = set_minimum(c.size);
    ASSERT_FALSE(applied) << c.why;
    EXPECT_EQ(applied.error(), glaze::kMinimumFrameInvalid) << c.why;
    EXPECT_FALSE(native->minimum_size) << c.why;
  }
  auto applied = set_minimum({440, 350});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, static_cast<std::uint8_t>(glaze::MinimumFrameSupport::Applied));
  EXPECT_EQ(native->minimum_size, (glaze::Size<float>{440, 350}));
}

TEST_F(GlazeLink, AFailedGeometryObservationIsReportedInsteadOfTheNativeAnswers) {
  auto state = pass(*wayland, [](GlazeWindowLink& l) { return l.interaction_state(); });
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, kSupportUnknown);  // the test window cannot tell

  fail_geometry_observation();
  const std::string prefix = "native geometry observer previously failed: ";
  auto applied = set_minimum({440, 350});
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with(prefix)) << applied.error();
  EXPECT_FALSE(native->minimum_size);
  // The controller counts the failure as an interaction in progress and keeps its text.
  state = pass(*wayland, [](GlazeWindowLink& l) { return l.interaction_state(); });
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with(prefix)) << state.error();
}

}  // namespace glaze_window_link_test
}  // namespace
}  // namespace halvo::window_geometry
