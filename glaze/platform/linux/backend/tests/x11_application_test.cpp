// A framework window on the X11 back end from end to end: it opens on a private Xvfb, the refresh
// timer draws it, a close request from outside closes it, and closing the last window ends `run`.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstring>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::linux_platform {
namespace {
namespace x11_application_test {

using namespace std::chrono_literals;

struct Root {
  AnyElement render(Window&, Context<Root>&) { return into_any_element(EmptyElement{}); }
};


// The test body blocks in run, so a coroutine on the application's own loop watches the window and
// asks it to close. The checks after run therefore see the final state.
TEST(LinuxPlatformX11Application, WindowOpensDrawsAndClosingItEndsRun) {
  halvo::testing::shared_xvfb();
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  // Both variables are cleared first, since either could select another back end and the cast
  // below would then give null.
  auto platform = select_linux_backend();
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  ASSERT_TRUE(client);
  std::uint64_t frames = 0;
  bool opened = false;
  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions options;
    options.bounds = Bounds<float>{{100, 100}, {400, 300}};
    options.title = "glaze";
    auto handle = Window::open<Root>(app, options, [](Window&, App& app) {
      return app.new_entity<Root>([](Context<Root>&) { return Root{}; });
    });
    // A failed assertion here leaves only this callback, not the test body; opened then stays
    // false and is checked again after run.
    ASSERT_TRUE(handle) << handle.error().describe();
    opened = true;
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([client, background, &frames]() -> Future<void> {
          Instant deadline = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < deadline) {
            co_await background.timer(10ms);
            // Looked up again after each wait, because windows can come and go while the coroutine
            // is suspended.
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            frames = record.window->frames_drawn;
            // Drawing and mapping are separate conditions, and the close request waits for both:
            // with frames at 1 but the window unmapped, polling goes on.
            if (frames > 0 && record.mapped) {
              halvo::testing::send_window_delete(record.window->window);
              co_return;
            }
          }
        })
        .detach();
  });
  EXPECT_TRUE(opened);
  EXPECT_GT(frames, 0u);
  // The close must also have removed the client's record of the window, not just ended the loop.
  EXPECT_TRUE(client->state()->windows.empty());
}

}  // namespace x11_application_test
}  // namespace
}  // namespace glaze::linux_platform
