// An opaque framework window on an X server that has the Composite extension, and so offers a
// 32-bit ARGB visual, but runs no compositing manager (openbox only manages): the drawn colour
// must reach the X window. A window on the ARGB visual there stays black, since nothing
// composites it. The server is this test's own; the other tests' server has no Composite.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::linux_platform {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The selection a compositing manager of screen 0 owns.
inline constexpr const char* kSelection = "_NET_WM_CM_S0";

// Yellow: a red/blue swap would read as cyan, a missing draw as black.
struct SolidRoot {
  AnyElement render(Window&, Context<SolidRoot>&) { return into_any_element(div().size_full().bg(rgb(0xffff00))); }
};

struct Readback {
  std::optional<std::array<int, 3>> pixel;  // B, G, R
  int depth = 0;
};

// The window's pixel at x, y and its depth, read over a connection of its own.
Readback read_window(xcb_window_t window, std::int16_t x, std::int16_t y) {
  Readback result;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
                                        nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    result.depth = reply->depth;
    if (xcb_get_image_data_length(reply) >= 3) result.pixel = std::array<int, 3>{data[0], data[1], data[2]};
    std::free(reply);
  }
  xcb_disconnect(c);
  return result;
}

bool near(const std::array<int, 3>& pixel, const std::array<int, 3>& expected) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - expected[i]) > 2) return false;
  return true;
}

bool server_offers_argb_visual() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool found = false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
    if (depth.data->depth == 32 && xcb_depth_visuals_length(depth.data) > 0) found = true;
  xcb_disconnect(c);
  return found;
}

// The suite's server: Composite on, openbox managing windows; DISPLAY is set to it.
halvo::testing::XvfbServer* composite_server() {
  static std::unique_ptr<halvo::testing::XvfbServer> server = [] {
    halvo::testing::XvfbOptions options;
    options.composite = true;
    auto started = halvo::testing::XvfbServer::start(options);
    if (!started) {
      ADD_FAILURE() << started.error().describe();
      return std::unique_ptr<halvo::testing::XvfbServer>();
    }
    ::setenv("DISPLAY", (*started)->display().c_str(), 1);
    ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    ::unsetenv("KIV_HEADLESS");
    ::unsetenv("WAYLAND_DISPLAY");
    return std::move(*started);
  }();
  return server.get();
}

// Runs the application with one window of the given background until `done` answers true for
// the mapped, drawn window or a minute has passed; then the window is asked to close.
void run_one_window(const std::shared_ptr<Platform>& platform, WindowBackgroundAppearance appearance,
                    std::function<bool(xcb_window_t)> done) {
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions window_options;
    window_options.bounds = Bounds<float>{{40, 40}, {200, 150}};
    window_options.background = appearance;
    auto handle = Window::open<SolidRoot>(app, window_options, [](Window&, App& app) {
      return app.new_entity<SolidRoot>([](Context<SolidRoot>&) { return SolidRoot{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([client, background, done]() -> Future<void> {
          Instant deadline = std::chrono::steady_clock::now() + 60s;
          while (std::chrono::steady_clock::now() < deadline) {
            co_await background.timer(20ms);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            if (record.window->frames_drawn == 0 || !record.mapped) continue;
            if (done(record.window->window)) break;
          }
          if (client->state()->windows.size() == 1)
            halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });
}

TEST(LinuxPlatformX11CompositeDraw, OpaqueWindowShowsItsContentWithoutACompositingManager) {
  ASSERT_TRUE(composite_server());
  ASSERT_TRUE(server_offers_argb_visual()) << "the server should offer a 32-bit visual with Composite";

  auto platform = select_linux_backend();
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->state()->compositing_manager);
  Readback last;
  bool shown = false;
  run_one_window(platform, WindowBackgroundAppearance::Opaque, [&](xcb_window_t window) {
    last = read_window(window, 100, 75);
    return shown = last.pixel && near(*last.pixel, {0, 255, 255});
  });
  EXPECT_TRUE(shown) << "last pixel (B, G, R): "
                     << (last.pixel ? fmt::format("{}, {}, {}", (*last.pixel)[0], (*last.pixel)[1], (*last.pixel)[2])
                                    : std::string("none"))
                     << ", window depth " << last.depth;
  EXPECT_EQ(last.depth, 24) << "an opaque window takes the screen's own visual";
}

// Under a compositing manager (stood in for by owning its selection) a see-through window still
// gets the ARGB visual that lets the manager blend it; without one it falls back to the
// screen's visual.
TEST(LinuxPlatformX11CompositeDraw, SeeThroughWindowTakesTheArgbVisualOnlyUnderACompositingManager) {
  ASSERT_TRUE(composite_server());
  auto depth_of = [](xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int depth = 0;
    if (auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
      depth = reply->depth;
      std::free(reply);
    }
    xcb_disconnect(c);
    return depth;
  };
  for (bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "with a compositing manager" : "without a compositing manager");
    xcb_connection_t* owner = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(owner), 0);
    if (manager) {
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(owner)).data;
      xcb_window_t holder = xcb_generate_id(owner);
      xcb_create_window(owner, XCB_COPY_FROM_PARENT, holder, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      auto* atom = xcb_intern_atom_reply(owner, xcb_intern_atom(owner, 0, std::strlen(kSelection), kSelection), nullptr);
      ASSERT_NE(atom, nullptr);
      xcb_set_selection_owner(owner, holder, atom->atom, XCB_CURRENT_TIME);
      std::free(atom);
      // A round trip, so the selection is owned before the client looks.
      std::free(xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));
    }
    auto platform = select_linux_backend();
    auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->state()->compositing_manager, manager);
    int depth = 0;
    run_one_window(platform, WindowBackgroundAppearance::Transparent, [&](xcb_window_t window) {
      depth = depth_of(window);
      return depth != 0;
    });
    EXPECT_EQ(depth, manager ? 32 : 24);
    xcb_disconnect(owner);
  }
}

}  // namespace
}  // namespace glaze::linux_platform
