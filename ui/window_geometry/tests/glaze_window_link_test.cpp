// The geometry controller's minimum frame through a Glaze window: the window checks the size and
// its native geometry observation before the native window is asked.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/glaze/window_fixture.h"
#include "ui/window_geometry/glaze_window_link.h"

namespace halvo::window_geometry {
namespace {
namespace glaze_window_link_test {

class LinkMinimumFrame : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    open([](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
    with([&](glaze::App& app) { link = std::make_unique<GlazeWindowLink>(app, handle.window_id); });
  }
  std::expected<std::uint8_t, std::string> set_minimum(geometry::Size size) {
    return update_window([&](glaze::Window& window, glaze::App&) {
      link->bind(window);
      return link->set_minimum_frame(size);
    });
  }
  std::unique_ptr<GlazeWindowLink> link;
};

TEST_F(LinkMinimumFrame, ASizeThatIsNotFiniteAndPositiveNeverReachesTheNativeWindow) {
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

TEST_F(LinkMinimumFrame, AFailedGeometryObservationIsReportedInsteadOfApplyingTheMinimum) {
  // A notification that arrives while the window is out for an update cannot reach it: the
  // window remembers the failure.
  update_window([&](glaze::Window&, glaze::App&) { native->simulate_geometry_notification(1); });
  auto applied = set_minimum({440, 350});
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("native geometry observer previously failed: ")) << applied.error();
  EXPECT_FALSE(native->minimum_size);
}

}  // namespace glaze_window_link_test
}  // namespace
}  // namespace halvo::window_geometry
