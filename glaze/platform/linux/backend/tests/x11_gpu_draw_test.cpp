// A framework window drawn by the GPU renderer on the X11 back end: a solid div fills it and the
// X server holds its colour once a frame is presented. The device is Mesa's software Vulkan.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/contour_frame_candidates.h"
#include "glaze/window/window.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::linux_platform {
namespace {
namespace x11_gpu_draw_test {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Yellow: a red/blue swap would read as cyan, a missing draw as black.
struct SolidRoot {
  AnyElement render(Window&, Context<SolidRoot>&) {
    return into_any_element(div().size_full().bg(rgb(0xffff00)));
  }
};

// Fills its bounds with yellow, clipped to the triangle below the diagonal from the top-left
// to the bottom-right corner.
struct TriangleClippedFill {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  std::optional<ElementId> id() const { return std::nullopt; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
    Style style;
    style.size = {Length::full(), Length::full()};
    return {window.request_layout(style, {}, app), {}};
  }
  std::monostate prepaint(const std::optional<GlobalElementId>&, Bounds<float>, std::monostate&, Window&, App&) {
    return {};
  }
  void paint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App&) {
    const float x = bounds.origin.x, y = bounds.origin.y, w = bounds.size.width, h = bounds.size.height;
    auto triangle = contour::Contour::from_points({{x, y}, {x, y + h}, {x + w, y + h}});
    if (!triangle) return ADD_FAILURE() << triangle.error().describe();
    auto clipped = with_contour_clip(window, *triangle, [&] {
      window.paint_quad({bounds, {}, solid_background(to_hsla(rgb(0xffff00))), {}, {}, BorderStyle::Solid});
    });
    if (!clipped) ADD_FAILURE() << clipped.error().describe();
  }
};

struct ClippedRoot {
  AnyElement render(Window&, Context<ClippedRoot>&) { return into_any_element(TriangleClippedFill{}); }
};

// The pixel (B, G, R) of the window at x, y, read over a connection of its own.
std::optional<std::array<int, 3>> window_pixel(xcb_window_t window, std::int16_t x, std::int16_t y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 3>> pixel;
  if (auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
                                        nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    if (xcb_get_image_data_length(reply) >= 3) pixel = std::array<int, 3>{data[0], data[1], data[2]};
    std::free(reply);
  }
  xcb_disconnect(c);
  return pixel;
}


bool near(const std::array<int, 3>& pixel, const std::array<int, 3>& expected) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - expected[i]) > 2) return false;
  return true;
}

// Polls the client's one window, once it is mapped and has drawn, until `shown` answers true
// for it or a minute has passed, then asks it to close so that the application's run returns.
void watch_until_shown(App& app, std::shared_ptr<x11::X11Client> client, std::function<bool(xcb_window_t)> shown) {
  auto background = app.background_executor();
  app.foreground_executor()
      .spawn([client, background, shown = std::move(shown)]() -> Future<void> {
        Instant deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
          co_await background.timer(20ms);
          auto& windows = client->state()->windows;
          if (windows.size() != 1) continue;
          auto& record = windows.begin()->second;
          if (record.window->frames_drawn == 0 || !record.mapped) continue;
          if (shown(record.window->window)) break;
        }
        if (client->state()->windows.size() == 1)
          halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
      })
      .detach();
}

TEST(LinuxPlatformX11GpuDraw, SolidDivReachesTheXWindowAndTheWindowAnswersItsGpu) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  auto platform = select_linux_backend();
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  ASSERT_TRUE(client);
  std::optional<std::array<int, 3>> last;
  bool shown = false, has_atlas = false, has_candidates = false;
  std::optional<GpuSpecs> specs;
  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions options;
    options.bounds = Bounds<float>{{40, 40}, {200, 150}};
    auto handle = Window::open<SolidRoot>(app, options, [](Window&, App& app) {
      return app.new_entity<SolidRoot>([](Context<SolidRoot>&) { return SolidRoot{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto id = handle->window_id;
    app.update_window(id, [&](Window& w, App&) {
      has_candidates = w.frame_candidates() != nullptr;
      has_atlas = w.sprite_atlas() != nullptr;
      specs = w.platform_window().gpu_specs();
    });
    watch_until_shown(app, client, [&](xcb_window_t window) {
      last = window_pixel(window, 100, 75);
      return shown = last && near(*last, {0, 255, 255});
    });
  });
  EXPECT_TRUE(has_candidates);
  EXPECT_TRUE(shown) << "last pixel (B, G, R): "
                     << (last ? fmt::format("{}, {}, {}", (*last)[0], (*last)[1], (*last)[2]) : std::string("none"));
  EXPECT_TRUE(has_atlas);
  ASSERT_TRUE(specs.has_value());
  EXPECT_TRUE(specs->is_software_emulated);
  EXPECT_FALSE(specs->device_name.empty());
}

// A contour-clipped quad reaches the X window clipped: its colour inside the contour, nothing
// outside, although the quad covers both.
TEST(LinuxPlatformX11GpuDraw, AContourClippedQuadShowsOnlyInsideItsContour) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  auto platform = select_linux_backend();
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  ASSERT_TRUE(client);
  std::optional<std::array<int, 3>> inside, outside;
  bool shown = false;
  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions options;
    options.bounds = Bounds<float>{{40, 40}, {200, 150}};
    auto handle = Window::open<ClippedRoot>(app, options, [](Window&, App& app) {
      return app.new_entity<ClippedRoot>([](Context<ClippedRoot>&) { return ClippedRoot{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    watch_until_shown(app, client, [&](xcb_window_t window) {
      inside = window_pixel(window, 30, 120);
      if (!inside || !near(*inside, {0, 255, 255})) return false;
      outside = window_pixel(window, 170, 30);
      return shown = true;
    });
  });
  auto text = [](const std::optional<std::array<int, 3>>& p) {
    return p ? fmt::format("{}, {}, {}", (*p)[0], (*p)[1], (*p)[2]) : std::string("none");
  };
  ASSERT_TRUE(shown) << "last pixel inside the contour (B, G, R): " << text(inside);
  ASSERT_TRUE(outside.has_value());
  EXPECT_TRUE(near(*outside, {0, 0, 0})) << "outside the contour (B, G, R): " << text(outside);
}

// No Vulkan driver at all: the client refuses to start, naming the GPU context and the cause,
// rather than opening windows that could never be drawn.
TEST(LinuxPlatformX11GpuDraw, NoVulkanDeviceIsAClearSetUpError) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", "/nonexistent/no_such_icd.json", 1);
  auto created = x11::X11Client::create();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ASSERT_FALSE(created);
  std::string text = created.error().describe();
  EXPECT_NE(text.find("Unable to init GPU context"), std::string::npos) << text;
  EXPECT_GT(text.size(), std::strlen("Unable to init GPU context")) << "the cause is attached: " << text;
}

}  // namespace x11_gpu_draw_test
}  // namespace
}  // namespace glaze::linux_platform
