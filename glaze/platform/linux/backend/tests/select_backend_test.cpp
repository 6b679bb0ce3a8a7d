// The back end the environment selects, each started for real: headless without a display, X11
// on a private Xvfb, and a framework application running its loop on either.

#include "glaze/platform/linux/backend/select_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "glaze/app/app.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::linux_platform {
namespace {
namespace select_backend_test {

TEST(LinuxPlatformSelectBackend, HeadlessWhenAskedEvenWithADisplay) {
  ::setenv("DISPLAY", ":0", 1);
  ::setenv("KIV_HEADLESS", "", 1);
  auto platform = select_linux_backend();
  EXPECT_EQ(platform->compositor_name(), "headless");
  EXPECT_NE(platform->text_system(), nullptr);
  ::unsetenv("KIV_HEADLESS");
}

TEST(LinuxPlatformSelectBackend, X11WhenOnlyDisplayIsSet) {
  halvo::testing::shared_xvfb();
  ::setenv("WAYLAND_DISPLAY", "", 1);
  ::unsetenv("KIV_HEADLESS");
  auto platform = select_linux_backend();
  EXPECT_EQ(platform->compositor_name(), "X11");
}

// A set WAYLAND_DISPLAY chooses the Wayland back end; without a compositor behind it the
// process stops instead of falling back to X11.
TEST(LinuxPlatformSelectBackendDeathTest, WaylandWithoutCompositorStopsWithoutFallBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::unsetenv("KIV_HEADLESS");
  ::setenv("WAYLAND_DISPLAY", "/nonexistent/halvo-wayland-0", 1);
  EXPECT_DEATH(select_linux_backend(), "Failed to initialize Wayland client.*NoCompositor|NoCompositor.*Failed to initialize Wayland client");
  ::unsetenv("WAYLAND_DISPLAY");
}

TEST(LinuxPlatformSelectBackend, ApplicationRunsAndQuitsOnTheHeadlessLoop) {
  ::setenv("KIV_HEADLESS", "1", 1);
  int launches = 0;
  Application application(select_linux_backend());
  // A quit asked for during start-up ends the loop instead of leaving it idle forever.
  std::move(application).run([&](App& app) {
    ++launches;
    app.quit();
  });
  EXPECT_EQ(launches, 1);
  ::unsetenv("KIV_HEADLESS");
}

}  // namespace select_backend_test
}  // namespace
}  // namespace glaze::linux_platform
