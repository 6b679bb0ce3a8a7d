// The whole road in a real X window: Xvfb, the GPU renderer on Mesa's software Vulkan, the real
// worker with a real Chromium. The window shows the fixture page (its one red image pixel is read
// back from the X window); a click into the page's text field and typing put the text into the page.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "testing/run_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/linux_web/surface.h"

namespace halvo::ui::linux_web {
namespace {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Context;
using glaze::Window;
namespace web = halvo::linux_web;

// Path of the Vulkan driver manifest for Mesa's software renderer. Putting it in VK_ICD_FILENAMES
// limits the Vulkan loader to that driver, so the drawing does not depend on a GPU in the machine.
inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Root view of the test window. It renders the surface and nothing else, so a pixel read from the
// window can be compared with the page.
struct PageRoot {
  glaze::Entity<LinuxWebSurface> surface;
  glaze::AnyElement render(Window&, Context<PageRoot>&) { return glaze::into_any_element(surface); }
};

// The pixel (B, G, R) of the window at x, y.
std::optional<std::array<int, 3>> window_pixel(xcb_window_t window, std::int16_t x, std::int16_t y) {
  // A connection of its own, to the server named by DISPLAY, so this blocking round trip stays
  // apart from the event queue of the client under test.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 3>> pixel;
  // One pixel with every plane selected. A failed request gives a null reply and leaves the result
  // empty, which the polling loop takes as not shown yet.
  if (auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u), nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    // The length is checked before three bytes are indexed. The array is built before the reply,
    // which owns the data, is freed.
    if (xcb_get_image_data_length(reply) >= 3) pixel = std::array<int, 3>{data[0], data[1], data[2]};
    std::free(reply);
  }
  xcb_disconnect(c);
  return pixel;
}

// Focus is set first and waited for with --sync, and the caller's commands follow in the same
// xdotool run, so keys and clicks reach this window.
void xdotool(xcb_window_t window, std::vector<std::string> what) {
  std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(window)};
  args.insert(args.end(), what.begin(), what.end());
  halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args)});
}

TEST(SurfaceWindow, ShowsThePageAndTypesIntoIt) {
  if (!web::testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
  web::testing::FixtureSite site;
  ASSERT_TRUE(site.ok());
  web::testing::WorkerHome home;
  auto renderer = web::launch({.url = site.a("/page")}, home.launch());
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(web::set_visible(*renderer, true));

  // The X server has to be up and both variables set before the backend is selected. Without
  // WAYLAND_DISPLAY a Wayland session on the developer's machine is not picked up, and the cast
  // below confirms that an X11 client came back.
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("WAYLAND_DISPLAY");
  auto platform = glaze::linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
  ASSERT_TRUE(client);

  // Declared outside run because the coroutine writes these and the expectations after run read
  // them.
  std::optional<std::array<int, 3>> pixel;
  bool shown = false, typed = false;
  std::string failure;
  glaze::Application application(platform);
  std::move(application).run([&](App& app) {
    auto surface = LinuxWebSurface::create(app, *renderer);
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{0, 0}, {800, 600}};
    auto handle = Window::open<PageRoot>(app, options, [&](Window&, App& app) {
      return app.new_entity<PageRoot>([&](Context<PageRoot>&) { return PageRoot{surface}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto background = app.background_executor();
    // The coroutine outlives this callback, so surface and background, which are locals of the
    // callback, are captured by copy.
    app.foreground_executor()
        .spawn([&, surface, background]() -> glaze::Future<void> {
          // One deadline covers all the waits below: a page that needs 80 seconds to appear leaves
          // 10 for focus and typing.
          const auto deadline = std::chrono::steady_clock::now() + 90s;
          xcb_window_t x_window = 0;
          // The page's red pixel at (400, 10), read back from the window.
          while (!shown && std::chrono::steady_clock::now() < deadline) {
            co_await background.timer(50ms);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            // A frame must be drawn, the window mapped and a page image present before the pixel
            // is read. X answers an image request on an unmapped window with an error.
            if (record.window->frames_drawn == 0 || !record.mapped || !surface.read(app).image()) continue;
            x_window = record.window->window;
            pixel = window_pixel(x_window, 400, 10);
            // The order is B, G, R: {0, 0, 255} passes, while white {255, 255, 255} fails on green
            // and blue. The margins leave room for small colour differences.
            shown = pixel && (*pixel)[2] > 200 && (*pixel)[1] < 60 && (*pixel)[0] < 60;
          }
          if (shown) {
            // xdotool runs on the background executor, so the foreground can go on handling the
            // events it causes.
            co_await background.spawn([x_window] {
              xdotool(x_window, {"mousemove", "--window", std::to_string(x_window), "60", "130", "click", "1"});
            });
            // The click focused the textarea once its observation arrives; then type.
            while (std::chrono::steady_clock::now() < deadline && !web::snapshot(*renderer).text_input)
              co_await background.timer(50ms);
            co_await background.spawn([x_window] { xdotool(x_window, {"type", "--delay", "30", "hi"}); });
            while (std::chrono::steady_clock::now() < deadline) {
              auto s = web::snapshot(*renderer);
              // The whole text is compared, so a lost or doubled letter, such as "h" or "hhi",
              // keeps the loop polling until the deadline and then fails the test.
              if (s.text_input && s.text_input->text == "hi") {
                typed = true;
                break;
              }
              co_await background.timer(50ms);
            }
            if (!typed) failure = "text input: " + (web::snapshot(*renderer).text_input ? web::snapshot(*renderer).text_input->text : "(none)") +
                                  " status " + surface.read(app).input_status().value_or("-");
          }
          // The window is asked to close whether or not the checks passed, so a failed check also
          // reaches the expectations after run.
          if (client->state()->windows.size() == 1)
            halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });
  EXPECT_TRUE(shown) << "pixel (B, G, R) at 400,10: "
                     << (pixel ? std::to_string((*pixel)[0]) + "," + std::to_string((*pixel)[1]) + "," + std::to_string((*pixel)[2]) : "none")
                     << " error " << web::snapshot(*renderer).error.value_or("-");
  EXPECT_TRUE(typed) << failure;
}

}  // namespace
}  // namespace halvo::ui::linux_web
