// Against the real xdg-desktop-portal: with no back end it exports none of the interfaces these
// services use, so every service takes its fallback; with the GTK back end the set-up installs,
// a prompt opens a real picker window.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "glaze/platform/linux/desktop/file_chooser.h"
#include "glaze/platform/linux/desktop/opener.h"
#include "glaze/platform/linux/desktop/settings.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::desktop {
namespace {
namespace real_portal_test {

constexpr const char* kPortalProgram = "/usr/libexec/xdg-desktop-portal";

auto prompt_for_paths_now(const PathPromptOptions& options, const std::string& parent) {
  return testing::drive(ask_for_paths(options, parent));
}
OpenOutcome open_uri_now(const std::string& url, const std::optional<std::string>& token) {
  return testing::drive(open_uri_attempt(url, token));
}

TEST(DesktopRealPortal, WithoutBackendsEveryServiceFallsBack) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // An empty folder of back-end descriptions: the portal runs as on a machine without any.
  halvo::testing::TempDir no_backends;
  ASSERT_TRUE(bus.start_service(kPortalProgram, {"--replace"}, "org.freedesktop.portal.Desktop",
                                {{"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CURRENT_DESKTOP", "none"},
                                 {"XDG_DESKTOP_PORTAL_DIR", no_backends.path()}}));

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

// The windows on the display whose name is `name`, as xdotool finds them.
std::string windows_named(const std::string& display, const std::string& name) {
  std::string command = "DISPLAY=" + display + " xdotool search --name '^" + name + "$' 2>/dev/null | head -n 1";
  std::string found;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, out)) found += line;
    ::pclose(out);
  }
  return found;
}

// Under an X11 session with no desktop of its own (the README's openbox), the portal still finds
// the GTK back end: a folder prompt opens a picker window, and closing it answers none.
TEST(DesktopRealPortal, TheGtkBackEndOpensAPickerThatClosesWithoutAChoice) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // The private bus activates nothing of the system's: the back end is started on it first.
  ASSERT_TRUE(bus.start_service("/usr/libexec/xdg-desktop-portal-gtk", {"--replace"},
                                "org.freedesktop.impl.portal.desktop.gtk", {{"DISPLAY", xvfb.display()}}))
      << "the set-up installs xdg-desktop-portal-gtk";
  ASSERT_TRUE(bus.start_service(kPortalProgram, {"--replace"}, "org.freedesktop.portal.Desktop",
                                {{"XDG_RUNTIME_DIR", runtime.path()}, {"DISPLAY", xvfb.display()}}));
  const std::string title = "Open Folder";  // the title a folder prompt gives its dialog
  PathPromptOptions options;
  options.files = false;
  options.directories = true;
  auto answer = std::async(std::launch::async, [&] { return prompt_for_paths_now(options, ""); });
  std::string picker;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (picker.empty() && std::chrono::steady_clock::now() < until &&
         answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout)
    picker = windows_named(xvfb.display(), title);
  if (picker.empty() && answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    auto early = answer.get();
    FAIL() << "the prompt answered without a picker: " << (early ? "none or paths" : early.error().message);
  }
  ASSERT_FALSE(picker.empty()) << "no picker window appeared";
  halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(picker)));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto closed = answer.get();
  // A dialog closed by its window's close button is a cancel or a closure, never a choice.
  if (closed) {
    EXPECT_FALSE(closed->has_value());
  }
}

}  // namespace real_portal_test
}  // namespace
}  // namespace glaze::desktop
