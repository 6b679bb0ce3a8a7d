#include "glaze/platform/linux/desktop/settings.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdlib>

#include "glaze/platform/linux/desktop/settings_loop.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/run_program.h"

namespace glaze::desktop {
namespace {
namespace settings_test {

using halvo::testing::SessionBus;
using testing::PortalStandIn;

// Drives the source the way an event loop does until `count` events arrived or the deadline.
std::vector<XDPEvent> pump(XDPEventSource& source, std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  // One dispatch may deliver several events, so the result can hold more than count; the callers
  // check the exact size for that reason. When the deadline passes first, they get what has
  // arrived so far.
  std::vector<XDPEvent> events;
  auto until = std::chrono::steady_clock::now() + deadline;
  // A negative descriptor ends the loop at once, as there is nothing to poll.
  while (events.size() < count && std::chrono::steady_clock::now() < until && source.fd() >= 0) {
    int wait_ms = 100;
    // An absolute time on the monotonic clock in microseconds, with UINT64_MAX for no timeout.
    std::uint64_t timeout = source.timeout_usec();
    if (timeout != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
      // The comparison comes first because the unsigned subtraction would wrap for a time already
      // past. With now at 5'000'000, a timeout of 5'030'500 waits 30 ms, one of 5'500'000 is
      // capped at 100 ms, and one of 4'900'000 does not wait.
      wait_ms = timeout <= now_usec ? 0 : static_cast<int>(std::min<std::uint64_t>((timeout - now_usec) / 1000, 100));
    }
    // The descriptor and its events are asked for again on each round, since the source may want
    // different ones after a dispatch.
    pollfd fd{source.fd(), source.poll_events(), 0};
    ::poll(&fd, 1, wait_ms);
    // Runs even when poll timed out, so that the source can handle its own due timeouts.
    source.dispatch([&](const XDPEvent& event) { events.push_back(event); });
  }
  return events;
}

// The value carries its own dbus-send type, as in "variant:uint32:0", while the other two
// arguments are prefixed with "string:" here. A failed assertion ends this helper but not the
// calling test.
void change_setting(const char* name_space, const char* key, const std::string& value) {
  halvo::testing::ProgramOptions options;
  options.args = {"--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.halvo.PortalStandIn.ChangeSetting", std::string("string:") + name_space,
                  std::string("string:") + key, value};
  auto run = halvo::testing::run_program("dbus-send", options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

TEST(DesktopSettings, ColourSchemeOnlyPreferDarkIsDark) {
  struct Case {
    std::uint32_t value;
    WindowAppearance expected;
  };
  // 7 lies outside the values the portal defines and falls back to light like 0 and 2.
  for (auto [value, expected] : {Case{0, WindowAppearance::Light}, Case{1, WindowAppearance::Dark},
                                 Case{2, WindowAppearance::Light}, Case{7, WindowAppearance::Light}})
    EXPECT_EQ(appearance_from_color_scheme(value), expected) << value;
}

TEST(DesktopSettings, InitialValuesComeInOrderThenChangesFollow) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // Each setting is given as its D-Bus type letter and its value: u for uint32, i for int32, s for
  // string.
  PortalStandIn portal(bus, R"({"interfaces": ["Settings"], "settings": {
      "org.freedesktop.appearance": {"color-scheme": ["u", 1]},
      "org.gnome.desktop.interface": {"cursor-theme": ["s", "Adwaita"], "cursor-size": ["i", 48]}}})");
  ASSERT_TRUE(portal.started());
  auto source = XDPEventSource::create();
  // The initial order is fixed: appearance, cursor theme, cursor size.
  auto first = pump(*source, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], XDPEvent(WindowAppearanceEvent{WindowAppearance::Dark}));
  EXPECT_EQ(first[1], XDPEvent(CursorThemeEvent{"Adwaita"}));
  EXPECT_EQ(first[2], XDPEvent(CursorSizeEvent{48}));

  // The subscriptions are in place once the reads are done; a change is then one event.
  change_setting("org.freedesktop.appearance", "color-scheme", "variant:uint32:0");
  auto light = pump(*source, 1);
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0], XDPEvent(WindowAppearanceEvent{WindowAppearance::Light}));

  // Size before theme, the reverse of the initial order, shows that changes are delivered in the
  // order in which they were made.
  change_setting("org.gnome.desktop.interface", "cursor-size", "variant:int32:32");
  change_setting("org.gnome.desktop.interface", "cursor-theme", "variant:string:DMZ");
  auto pointer = pump(*source, 2);
  ASSERT_EQ(pointer.size(), 2u);
  EXPECT_EQ(pointer[0], XDPEvent(CursorSizeEvent{32}));
  EXPECT_EQ(pointer[1], XDPEvent(CursorThemeEvent{"DMZ"}));
}

TEST(DesktopSettings, DesktopWithoutPointerKeysStillGivesItsColourScheme) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["Settings"], "settings": {
      "org.freedesktop.appearance": {"color-scheme": ["u", 2]}}})");
  ASSERT_TRUE(portal.started());
  auto source = XDPEventSource::create();
  // The absent cursor keys produce no events, not events with default values.
  auto first = pump(*source, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], XDPEvent(WindowAppearanceEvent{WindowAppearance::Light}));
  // A later change still arrives, so the missing keys do not stop the subscription to the one that
  // exists.
  change_setting("org.freedesktop.appearance", "color-scheme", "variant:uint32:1");
  auto dark = pump(*source, 1);
  ASSERT_EQ(dark.size(), 1u);
  EXPECT_EQ(dark[0], XDPEvent(WindowAppearanceEvent{WindowAppearance::Dark}));
}

TEST(DesktopSettings, WithoutPortalOrBusNothingIsProduced) {
  {
    // In a scope of its own, so that the source and then the bus are gone before the address is
    // replaced below.
    SessionBus bus;
    ASSERT_TRUE(bus.running());
    auto source = XDPEventSource::create();
    // Nothing is expected, so this wait normally runs to its deadline, hence the short one.
    EXPECT_TRUE(pump(*source, 1, std::chrono::milliseconds(500)).empty());
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto source = XDPEventSource::create();
  EXPECT_EQ(source->fd(), -1);
  std::vector<XDPEvent> events;
  // Called directly because pump would skip dispatch for a descriptor of -1; it must return
  // without producing an event.
  source->dispatch([&](const XDPEvent& event) { events.push_back(event); });
  EXPECT_TRUE(events.empty());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace settings_test
}  // namespace
}  // namespace glaze::desktop

namespace glaze::desktop {
namespace {
namespace settings_test {

TEST(DesktopSettings, TheBackEndLoopDrivesTheSource) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  testing::PortalStandIn portal(bus, R"({"interfaces": ["Settings"], "settings": {
      "org.freedesktop.appearance": {"color-scheme": ["u", 1]}}})");
  ASSERT_TRUE(portal.started());
  auto loop = linux_platform::EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  std::vector<XDPEvent> events;
  // The result has two layers: the outer one reports an error, the inner one is empty when there
  // was nothing to register.
  auto id = register_settings_source(**loop, XDPEventSource::create(), [&](const XDPEvent& e) { events.push_back(e); });
  ASSERT_TRUE(id.has_value() && id->has_value());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each dispatch waits at most 100 ms so that the overall deadline is checked regularly.
  while (events.empty() && std::chrono::steady_clock::now() < until)
    ASSERT_TRUE((*loop)->dispatch(std::chrono::milliseconds(100)).has_value());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], XDPEvent(WindowAppearanceEvent{WindowAppearance::Dark}));
}

TEST(DesktopSettings, WithoutABusNothingIsRegistered) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto loop = linux_platform::EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  auto id = register_settings_source(**loop, XDPEventSource::create(), [](const XDPEvent&) {});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // An unreachable bus is not an error: the outer result succeeds and the inner one holds no id.
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(id->has_value());
}

}  // namespace settings_test
}  // namespace
}  // namespace glaze::desktop
