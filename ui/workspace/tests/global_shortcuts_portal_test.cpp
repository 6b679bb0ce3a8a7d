// The workspace's shortcut link over the platform's service and the desktop portal stand-in on a
// private session bus: the portal's activations reach the workspace's channel as the dictation
// and Halvo Eye actions, and a declined session ends the service with its sentence.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fstream>

#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/workspace/global_shortcuts.h"

namespace halvo::workspace {
namespace {
namespace global_shortcuts_portal_test {

struct Portal {
  halvo::testing::TempDir dir;
  halvo::testing::SessionBus bus;
  bool started = false;
  explicit Portal(const std::string& answers) {
    auto file = dir.write("answers.json", answers);
    started = bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, file}, "org.freedesktop.portal.Desktop");
  }
  std::string calls() const {
    std::ifstream in(dir / "calls.jsonl");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void activate(const char* shortcut) {
    sd_bus* b = nullptr;
    ASSERT_GE(sd_bus_open_user(&b), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // EXPECT and not ASSERT, so that a failed call still reaches the two lines that free the error
    // and the connection.
    EXPECT_GE(sd_bus_call_method(b, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.halvo.PortalStandIn", "Activate", &error, nullptr, "s", shortcut),
              0);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(b);
  }
};

// Returns the first message of the first batch that is not empty and drops the rest of that batch,
// so send one activation at a time. Gives nullopt when the wait runs out.
std::optional<ShortcutMessage> next_message(GlobalShortcutLink& link) {
  std::optional<ShortcutMessage> got;
  (void)halvo::testing::wait_for([&] {
    auto taken = link.take_messages();
    if (!taken.empty()) got = taken.front();
    return got.has_value();
  });
  return got;
}

TEST(WorkspaceShortcutsOnThePortal, ActivationsReachTheWorkspaceChannel) {
  Portal portal(R"({"interfaces": ["GlobalShortcuts"]})");
  ASSERT_TRUE(portal.started);
  halvo::testing::TempDir no_devices;
  GlobalShortcutLink link;
  link.use_service(linux_shortcut_service({.class_root = no_devices.path()}));
  link.start_service();
  // Already Listening right after the start, before the portal has agreed to anything, so this
  // state cannot tell when activations will get through.
  EXPECT_EQ(link.effective_state(), GlobalHotkeyState::Listening);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return portal.calls().find("BindShortcuts") != std::string::npos; }));
  // The session is bound once the portal answered; activations sent before that are lost.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    // Presses again until one press arrives, allowing 500 ms for each. take_messages empties the
    // channel, so the press that got through is used up here.
    portal.activate("halvo-voice");
    return halvo::testing::wait_for([&] { return !link.take_messages().empty(); }, std::chrono::milliseconds(500));
  }));
  portal.activate("halvo-eye");
  auto eye = next_message(link);
  ASSERT_TRUE(eye.has_value());
  EXPECT_EQ(eye->kind, 0u);
  // Action 21 is Halvo Eye and 25, below, is dictation.
  EXPECT_EQ(eye->payload[0], 21);
  portal.activate("halvo-voice");
  auto voice = next_message(link);
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->payload[0], 25);
  EXPECT_EQ(link.effective_state(), GlobalHotkeyState::Listening);
}

TEST(WorkspaceShortcutsOnThePortal, ADeclinedSessionMakesShortcutsUnavailable) {
  // In the portal's protocol a response code other than 0 means the request was not granted.
  Portal portal(R"({"interfaces": ["GlobalShortcuts"], "responses": {"CreateSession": {"code": 1}}})");
  ASSERT_TRUE(portal.started);
  halvo::testing::TempDir no_devices;
  std::FILE* err = std::tmpfile();
  GlobalShortcutLink link;
  link.use_service(linux_shortcut_service({.class_root = no_devices.path(), .diagnostics = err}));
  link.start_service();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return link.effective_state() == GlobalHotkeyState::Unavailable; }));
  // Writing left the file position at the end; without going back, fgets would find nothing to
  // read.
  std::rewind(err);
  char line[512] = {};
  // fgets keeps the line feed, so the expected text ends with one.
  EXPECT_STREQ(std::fgets(line, sizeof line, err), "halvo: global shortcuts unavailable: shortcut session was declined\n");
  std::fclose(err);
}

}  // namespace global_shortcuts_portal_test
}  // namespace
}  // namespace halvo::workspace
