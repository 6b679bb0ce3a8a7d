/*
 * Drives the browse task from a client's socket call to its reply, on a test platform whose
 * dispatcher the test runs by hand. The request wakes the drain, which delivers it to
 * BrowseRequests backed by the checks for unloaded settings.
 */
#include "ui/shell_tasks/browse_task.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/launcher_control/client.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::shell_tasks {
namespace {
namespace browse_task_test {

namespace lc = launcher_control;

TEST(BrowseTask, WithoutLoadedSettingsEveryBrowseIsRefusedFromTheMainThread) {
  auto platform = std::make_shared<glaze::testing::TestPlatform>();
  auto cell = glaze::App::create(platform);
  auto endpoint = lc::Endpoint::start(::getpid());
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  bool closing = false;
  UnloadedSettingsBrowse checks([&] { return closing; });
  BrowseRequests browse(checks);
  int delivered = 0;
  {
    // The borrow ends with this block, before the dispatcher runs the drain, which enters the app
    // through its own update.
    auto borrow = cell->borrow_mut();
    start_browse_task(borrow.app(), std::move(*(*endpoint)->take_receiver()),
                      [&](glaze::App&, lc::FilesBrowseRequest request) {
                        ++delivered;
                        browse.handle(std::move(request));
                        // Keeps the task alive; false would end the drain and close the queue.
                        return true;
                      });
  }
  testing::TempDir dir;
  std::expected<lc::BrowseSuccess, lc::ControlFailure> reply;
  std::thread client([&] { reply = lc::browse_retained_gui(::getpid(), dir.path()); });
  // The ring comes from a socket thread at no fixed moment, so the dispatcher is run repeatedly
  // until the delivery shows.
  ASSERT_TRUE(testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    platform->dispatcher()->advance_to_next_timer();
    return delivered == 1;
  }));
  client.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (lc::ControlFailure{lc::FailureCode::open_failed, std::string(kBrowseFilesystemDisabled), false}));
}

}  // namespace browse_task_test
}  // namespace
}  // namespace halvo::shell_tasks
