#include "testing/glaze/window_screenshot.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::testing {

using namespace std::chrono_literals;
using glaze::gpu::testing::RgbaImage;

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr auto kSettleDeadline = 60s;
constexpr auto kPollPeriod = 50ms;

std::optional<RgbaImage> window_image(xcb_window_t window, int width, int height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<RgbaImage> image;
  if (auto* reply = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    if (xcb_get_image_data_length(reply) >= width * height * 4) {
      RgbaImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
      out.pixels.resize(std::size_t(width) * height * 4);
      for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        out.pixels[i * 4 + 0] = data[i * 4 + 2];
        out.pixels[i * 4 + 1] = data[i * 4 + 1];
        out.pixels[i * 4 + 2] = data[i * 4 + 0];
        out.pixels[i * 4 + 3] = 255;
      }
      image = std::move(out);
    }
    std::free(reply);
  }
  xcb_disconnect(c);
  return image;
}

}  // namespace

std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b, int channel_tolerance) {
  if (a.pixels.size() != b.pixels.size()) return a.pixels.size() + b.pixels.size();
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > channel_tolerance) {
        ++differing;
        break;
      }
  return differing;
}

std::optional<RgbaImage> settled_screenshot(int width, int height,
                                            const std::function<bool(glaze::App&, const glaze::WindowOptions&)>& open,
                                            const std::function<bool(glaze::App&)>& ready) {
  shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("WAYLAND_DISPLAY");
  auto platform = glaze::linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
  if (!client) {
    ADD_FAILURE() << "not the X11 back end";
    return std::nullopt;
  }
  std::optional<RgbaImage> shot, previous;
  glaze::Application application(platform);
  std::move(application).run([&](glaze::App& app) {
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{20, 20}, {float(width), float(height)}};
    if (!open(app, options)) return;
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, client, background]() -> glaze::Future<void> {
          auto deadline = std::chrono::steady_clock::now() + kSettleDeadline;
          while (std::chrono::steady_clock::now() < deadline) {
            co_await background.timer(kPollPeriod);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            if (record.window->frames_drawn < 1 || !record.mapped) continue;
            if (ready) {
              bool now = false;
              (void)app.update([&](glaze::App& a) { now = ready(a); });
              if (!now) continue;
            }
            auto image = window_image(record.window->window, width, height);
            if (image && previous && differing_pixels(*image, *previous, 0) == 0) {
              shot = std::move(image);
              break;
            }
            previous = std::move(image);
          }
          if (client->state()->windows.size() == 1)
            send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });
  return shot;
}

void expect_matches_golden(const GoldenCheck& check, const std::string& name, const std::optional<RgbaImage>& shot) {
  ASSERT_TRUE(shot.has_value()) << "the window never settled";
  const std::string golden = check.directory + "/" + name + ".png";
  if (const char* write = std::getenv(check.write_variable.c_str()); write && std::string(write) == "1") {
    ASSERT_TRUE(glaze::gpu::testing::write_png(golden, *shot));
    return;
  }
  auto expected = glaze::gpu::testing::read_png(golden);
  ASSERT_TRUE(expected.has_value()) << "missing golden image " << golden;
  ASSERT_EQ(expected->width, shot->width);
  ASSERT_EQ(expected->height, shot->height);
  auto differing = differing_pixels(*shot, *expected, check.channel_tolerance);
  double fraction = double(differing) / (shot->width * shot->height);
  const std::string actual = "/tmp/" + name + "-actual.png";
  if (fraction > check.max_differing_fraction) glaze::gpu::testing::write_png(actual, *shot);
  EXPECT_LE(fraction, check.max_differing_fraction) << name << ": " << differing << " pixels differ (actual in " << actual << ")";
}

}  // namespace halvo::testing
