// The controller driving a real Glaze window on a private X server with openbox: a requested
// content size is placed, observed and accepted within the 2-second deadline, and the frame it
// asked for is where xwininfo and the window manager's frame extents say the window is.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/window/window.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"
#include "ui/window_geometry/glaze_window_link.h"

namespace halvo::window_geometry {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct Root {
  glaze::AnyElement render(glaze::Window&, glaze::Context<Root>&) {
    return glaze::into_any_element(glaze::div().size_full().bg(glaze::rgb(0x1e1f22)));
  }
};

// The number after `label` in `text`.
std::optional<long> field(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

TEST(X11Geometry, ARequestIsAcceptedWithinTwoSecondsWhereXwininfoSeesTheFrame) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // The Vulkan loader's device-selection layer looks for a Wayland compositor in the runtime
  // directory even on X11: a private, empty one, rather than whatever the shell had (or none).
  halvo::testing::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto platform = glaze::linux_platform::select_linux_backend();

  DomainState state;
  state.presentation = 2;
  state.mode = WorkspaceMode::notes;
  std::optional<std::chrono::steady_clock::duration> accepted_after;
  std::optional<geometry::Rect> requested;
  std::uint32_t xid = 0;
  std::string failure;
  testing::ProgramRun info, extents;

  glaze::Application application(platform);
  std::move(application).run([&](glaze::App& app) {
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{40, 40}, {500, 400}};
    auto handle = app.open_window(options, [](glaze::Window&, glaze::App& app) {
      return app.new_entity<Root>([](glaze::Context<Root>&) { return Root{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto link = std::make_shared<GlazeWindowLink>(app, handle->window_id());
    auto controller =
        std::make_shared<GeometryController>(state, *link, [] { return SizingView{}; }, false);
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, handle = *handle, link, controller, background]() -> glaze::Future<void> {
          std::optional<std::chrono::steady_clock::time_point> started;
          const auto give_up = std::chrono::steady_clock::now() + 30s;
          while (std::chrono::steady_clock::now() < give_up) {
            co_await background.timer(20ms);
            bool done = false;
            (void)handle.update(app, [&](Root&, glaze::Window& window, glaze::Context<Root>&) {
              link->bind(window);
              if (window.viewport_size().width <= 0) return;
              if (!started) {
                auto raw = window.platform_window().window_handle();
                if (raw) xid = raw->xcb_window;
                // The content the workspace asks for: the notes mode's canonical surface.
                auto view = controller->sizing();
                auto target = clamp_to_work_area(view, ShellPresentation::Workspace,
                                                 target_size(view, WorkspaceMode::notes, ShellPresentation::Workspace));
                started = std::chrono::steady_clock::now();
                controller->request(target);
                requested = controller->fields().requested;
                return;
              }
              // The frame asked for, as last seen: once the window is verified there the controller
              // lets the request go, and a configure handled before this step may have done so.
              if (controller->fields().requested) requested = controller->fields().requested;
              controller->adopt_native_viewport();  // what the viewport notification does
              if (!state.active_transition) {
                accepted_after = std::chrono::steady_clock::now() - *started;
                if (controller->fields().requested) requested = controller->fields().requested;
                failure = controller->fields().geometry_error.value_or("no geometry error");
                done = true;
              } else if (std::chrono::steady_clock::now() - *started > 5s) {
                failure = controller->fields().geometry_error.value_or("still pending");
                done = true;
              }
            });
            if (done) break;
          }
          // While the window still exists: what the X server and the window manager say.
          if (xid != 0) {
            info = testing::run_program("xwininfo", {.args = {"-id", std::to_string(xid)}});
            extents = testing::run_program("xprop", {.args = {"-id", std::to_string(xid), "_NET_FRAME_EXTENTS"}});
          }
          app.quit();
        })
        .detach();
  });

  ASSERT_TRUE(accepted_after) << failure;
  EXPECT_LT(*accepted_after, 2s);
  ASSERT_TRUE(requested) << failure;
  ASSERT_NE(xid, 0u);
  ASSERT_EQ(info.exit_code, 0) << info.err;
  ASSERT_EQ(extents.exit_code, 0) << extents.err;
  long left = 0, right = 0, top = 0, bottom = 0;
  if (auto eq = extents.out.find('='); eq != std::string::npos) {
    std::istringstream in(extents.out.substr(eq + 1));
    char comma;
    in >> left >> comma >> right >> comma >> top >> comma >> bottom;
  }
  const auto x = field(info.out, "Absolute upper-left X:");
  const auto y = field(info.out, "Absolute upper-left Y:");
  const auto w = field(info.out, "Width:");
  const auto h = field(info.out, "Height:");
  ASSERT_TRUE(x && y && w && h) << info.out;
  ::testing::Test::RecordProperty("requested", fmt::format("{} {} {} {} extents {} {} {} {}", requested->x, requested->y, requested->width, requested->height, left, right, top, bottom));
  EXPECT_NEAR(*x - left, requested->x, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*y - top, requested->y, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*w + left + right, requested->width, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*h + top + bottom, requested->height, 1.0) << info.out << extents.out;
}

}  // namespace
}  // namespace halvo::window_geometry
