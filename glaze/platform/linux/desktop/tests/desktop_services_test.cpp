#include "glaze/platform/linux/desktop/desktop_services.h"

#include <gtest/gtest.h>

#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/glaze/threaded_dispatcher.h"

namespace glaze::desktop {
namespace {
namespace desktop_services_test {

using halvo::testing::SessionBus;

TEST(DesktopServices, PromptsNameTheFocusedWindowAsParent) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  testing::PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  ForegroundExecutor foreground(dispatcher);
  std::optional<std::uint32_t> focused = 0x4a0002bu;
  LinuxDesktopServices services(foreground, background, [&] { return focused; });
  auto first = testing::finish_on_main(*dispatcher, foreground, services.prompt_for_paths({}));
  focused.reset();
  auto second = testing::finish_on_main(*dispatcher, foreground, services.prompt_for_paths({}));
  dispatcher->shut_down();
  ASSERT_TRUE(first.has_value() && second.has_value());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(R"("args": ["x11:4a0002b", "Open File")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(R"("args": ["", "Open File")"), std::string::npos) << calls[1];
}

// A back end whose windows are not X windows gives the whole identifier.
TEST(DesktopServices, AWaylandParentIsPassedAsTheBackEndNamesIt) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  testing::PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"SaveFile": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  ForegroundExecutor foreground(dispatcher);
  LinuxDesktopServices services(foreground, background,
                                LinuxDesktopServices::ParentIdentifier([] { return std::string("wayland:h1"); }));
  auto answer = testing::finish_on_main(*dispatcher, foreground, services.prompt_for_new_path("/tmp", std::nullopt));
  dispatcher->shut_down();
  ASSERT_TRUE(answer.has_value());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(R"("args": ["wayland:h1", "Save File")"), std::string::npos) << calls[0];
}

}  // namespace desktop_services_test
}  // namespace
}  // namespace glaze::desktop
