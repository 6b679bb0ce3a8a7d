/*
 * Checks which parent window a path prompt names to the desktop portal, given that the services
 * object gets the parent from a callable passed at construction. Each test starts a private
 * session bus and a scripted portal on it before it builds the executors and the services. The
 * prompts advance as work on the dispatcher's main thread, which is the test's own, so a test has
 * to run that work while it waits. The portal's log of calls is read at the end.
 */
#include "glaze/platform/linux/desktop/desktop_services.h"

#include <gtest/gtest.h>

#include <thread>

#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/glaze/threaded_dispatcher.h"
#include "testing/wait_for.h"

namespace glaze::desktop {
namespace {
namespace desktop_services_test {

using halvo::testing::SessionBus;

TEST(DesktopServices, PromptsNameTheFocusedWindowAsParent) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // Code 1 ends the dialog without a choice, so both prompts finish with no user present; only the
  // logged arguments matter here.
  testing::PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  ForegroundExecutor foreground(dispatcher);
  std::optional<std::uint32_t> focused = 0x4a0002bu;
  // The callable captures focused by reference and is asked again for each prompt, so the reset
  // between the two is what empties the second parent.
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

// A back end whose windows are not X windows gives the whole identifier, which may still be on
// its way when the prompt starts (a Wayland export answered later, from another thread): the
// request waits for it, keeps what holds it until the dialog has answered, and goes without a
// parent when the identifier never comes.
TEST(DesktopServices, AWaylandParentIsAwaitedBeforeTheRequestGoesOut) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  testing::PortalStandIn portal(
      bus, R"({"interfaces": ["FileChooser"], "responses": {"SaveFile": {"code": 1}, "OpenFile": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  ForegroundExecutor foreground(dispatcher);
  // Filled by the callable below when a prompt asks for its parent, so the test holds the sending
  // end and decides when the identifier arrives.
  std::optional<OneShotSender<PromptParent>> exporting;
  LinuxDesktopServices services(foreground, background, LinuxDesktopServices::ParentIdentifier([&] {
                                  auto [sender, receiver] = oneshot<PromptParent>();
                                  exporting.emplace(std::move(sender));
                                  return std::move(receiver);
                                }));
  auto answer = services.prompt_for_new_path("/tmp", std::nullopt);
  // The parent is asked for inside prompt_for_new_path itself, before any main-thread work has
  // run.
  ASSERT_TRUE(exporting.has_value());
  // Gives a request that did not wait 200 ms of main-thread work in which to show up in the log.
  dispatcher->run_main(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  EXPECT_TRUE(portal.calls().empty()) << "the request waits for its parent";
  auto hold = std::make_shared<int>(0);
  std::weak_ptr<int> held = hold;
  // Both moves matter: the only strong reference left travels inside the sent PromptParent, so
  // held expires when the receiving side lets that value go.
  std::thread([sender = std::move(*exporting), hold = std::move(hold)]() mutable {
    (void)std::move(sender).send(PromptParent{"wayland:h1", std::move(hold)});
  }).join();
  // Moving the sender out leaves the optional engaged; without this reset the check after the next
  // prompt would pass even if the callable had not run again.
  exporting.reset();
  auto saved = testing::finish_on_main(*dispatcher, foreground, std::move(answer));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    dispatcher->run_main(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    return held.expired();
  })) << "the parent is let go once the dialog has answered";

  auto opened = services.prompt_for_paths({});
  ASSERT_TRUE(exporting.has_value());
  // The sender is destroyed with the thread's closure and nothing was sent, so the prompt's wait
  // ends without an identifier.
  std::thread([sender = std::move(*exporting)]() mutable {}).join();  // the export gave up
  auto unparented = testing::finish_on_main(*dispatcher, foreground, std::move(opened));
  dispatcher->shut_down();
  ASSERT_TRUE(unparented.has_value());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(R"("args": ["wayland:h1", "Save File")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(R"("args": ["", "Open File")"), std::string::npos) << calls[1];
}

}  // namespace desktop_services_test
}  // namespace
}  // namespace glaze::desktop
