// A framework window on the Wayland back end against a real compositor (headless sway): it maps
// at the size sway configured, its first frame (drawn by lavapipe) shows on the output, and
// typed keys reach it from a virtual keyboard.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"
#include "glaze/window/window.h"
#include "testing/sway/sway.h"

namespace glaze::linux_platform {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct YellowRoot {
  AnyElement render(Window&, Context<YellowRoot>&) { return into_any_element(div().size_full().bg(rgb(0xffff00))); }
};

// The pixel (R, G, B) at x, y of a binary PPM (what `grim -t ppm` writes).
std::optional<std::array<int, 3>> ppm_pixel(const std::string& ppm, int x, int y) {
  int width = 0, height = 0, max = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed) != 3 || max != 255) return std::nullopt;
  std::size_t start = static_cast<std::size_t>(consumed) + 1;
  std::size_t at = start + (static_cast<std::size_t>(y) * width + x) * 3;
  if (x >= width || y >= height || at + 3 > ppm.size()) return std::nullopt;
  return std::array<int, 3>{static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
                            static_cast<unsigned char>(ppm[at + 2])};
}

// The rect of the first view in sway's tree, as "WxH".
std::string view_size(const std::string& tree) {
  auto app = tree.find("\"app_id\": \"halvo-wayland-test\"");
  if (app == std::string::npos) return {};
  auto rect = tree.rfind("\"rect\": {", app);
  if (rect == std::string::npos) return {};
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(tree.c_str() + rect, "\"rect\": { \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d", &x, &y, &w, &h) != 4)
    return {};
  return fmt::format("{}x{}", w, h);
}

std::string compact(std::string text) {
  std::string out;
  bool space = false;
  for (char ch : text) {
    if (ch == '\n' || ch == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

TEST(LinuxPlatformWaylandSway, AWindowMapsDrawsAndTakesTypedKeys) {
  auto sway = halvo::testing::SwayCompositor::start();
  ASSERT_TRUE(sway) << sway.error().describe();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("KIV_HEADLESS");
  ::setenv("WAYLAND_DISPLAY", (*sway)->socket().c_str(), 1);
  auto platform = select_linux_backend();
  ::unsetenv("WAYLAND_DISPLAY");
  auto client = std::dynamic_pointer_cast<wayland::WaylandClient>(platform);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->compositor_name(), "Wayland");

  std::string mapped_size, window_size, keys, wtype_error;
  std::optional<std::array<int, 3>> pixel;
  bool shown = false, typed = false;
  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions options;
    options.bounds = Bounds<float>{{0, 0}, {320, 240}};
    options.app_id = "halvo-wayland-test";
    auto handle = Window::open<YellowRoot>(app, options, [](Window&, App& app) {
      return app.new_entity<YellowRoot>([](Context<YellowRoot>&) { return YellowRoot{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, client, background]() -> Future<void> {
          Instant deadline = std::chrono::steady_clock::now() + 60s;
          std::shared_ptr<wayland::WaylandWindowState> window;
          // Configured and presented.
          while (std::chrono::steady_clock::now() < deadline) {
            co_await background.timer(20ms);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            window = windows.begin()->second;
            if (window->configured && window->frames_presented > 0) break;
          }
          if (!window) co_return;
          // Keys reach the window's input callback: wrap the one the framework installed.
          auto callbacks = window->callbacks;
          auto inner = std::make_shared<PlatformWindow::InputCallback>(std::move(callbacks->input));
          callbacks->input = [&keys, inner](const InputEvent& event) -> std::optional<DispatchEventResult> {
            if (const auto* down = std::get_if<KeyDownEvent>(&event)) keys += down->keystroke.key_char.value_or("");
            return (*inner)(event);
          };
          while (std::chrono::steady_clock::now() < deadline && !shown) {
            co_await background.timer(50ms);
            auto tree = (*sway)->message({"-t", "get_tree"});
            if (tree) mapped_size = view_size(compact(*tree));
            window_size = fmt::format("{}x{}", window->bounds.size.width, window->bounds.size.height);
            auto shot = (*sway)->run_client("/usr/bin/grim", {"-t", "ppm", "-"});
            if (shot) pixel = ppm_pixel(*shot, 100, 100);
            shown = pixel && (*pixel)[0] > 240 && (*pixel)[1] > 240 && (*pixel)[2] < 20 && mapped_size == window_size;
          }
          // The seat gains its keyboard with wtype's virtual keyboard; wtype waits before typing
          // so that the client has asked for its keyboard by then, and types again until the
          // keys have arrived.
          while (std::chrono::steady_clock::now() < deadline && !typed) {
            // On a worker: the main loop must go on reading the compositor meanwhile.
            const halvo::testing::SwayCompositor* compositor = sway->get();
            auto ran = co_await background.spawn(
                [compositor] { return compositor->run_client("/usr/bin/wtype", {"-s", "400", "hi"}); });
            if (!ran) wtype_error = ran.error().describe();
            for (int i = 0; i < 20 && !typed; ++i) {
              co_await background.timer(25ms);
              typed = keys.find("hi") != std::string::npos;
            }
          }
          (void)(*sway)->message({"[app_id=halvo-wayland-test]", "kill"});
        })
        .detach();
  });
  EXPECT_TRUE(shown) << "sway shows the view at " << mapped_size << ", the window is " << window_size
                     << ", pixel (R, G, B): "
                     << (pixel ? fmt::format("{}, {}, {}", (*pixel)[0], (*pixel)[1], (*pixel)[2]) : std::string("none"));
  EXPECT_TRUE(typed) << "keys seen: " << keys << "; wtype: " << wtype_error;
}

}  // namespace
}  // namespace glaze::linux_platform
