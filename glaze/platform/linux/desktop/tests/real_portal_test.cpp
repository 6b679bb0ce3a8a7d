// Against the real xdg-desktop-portal with no back end installed: it exports none of the
// interfaces these services use, so every service takes its fallback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>

#include "glaze/platform/linux/desktop/file_chooser.h"
#include "glaze/platform/linux/desktop/opener.h"
#include "glaze/platform/linux/desktop/settings.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"

namespace glaze::desktop {
namespace {
namespace real_portal_test {

constexpr const char* kPortalProgram = "/usr/libexec/xdg-desktop-portal";

TEST(DesktopRealPortal, WithoutBackendsEveryServiceFallsBack) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ASSERT_TRUE(bus.start_service(kPortalProgram, {"--replace"}, "org.freedesktop.portal.Desktop",
                                {{"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CURRENT_DESKTOP", "none"}}));

  auto prompt = prompt_for_paths_now({}, "");
  ASSERT_FALSE(prompt.has_value());
  EXPECT_EQ(prompt.error().message, kMissingPortalMessage);

  testing::OpenerStandIns openers({"xdg-open", "gio", "gnome-open", "kde-open"});
  EXPECT_EQ(open_uri_now("https://example.org/", std::nullopt), (OpenOutcome{OpenOutcome::Kind::ProgramStarted, "xdg-open"}));
  ASSERT_EQ(openers.calls().size(), 1u);

  auto source = XDPEventSource::create();
  std::vector<XDPEvent> events;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until && source->fd() >= 0) {
    pollfd fd{source->fd(), source->poll_events(), 0};
    ::poll(&fd, 1, 50);
    source->dispatch([&](const XDPEvent& event) { events.push_back(event); });
  }
  EXPECT_TRUE(events.empty());
}

}  // namespace real_portal_test
}  // namespace
}  // namespace glaze::desktop
