// The controller driving a real Glaze window on headless sway, a Wayland compositor without the
// compositor placement service: the workspace's link is the Wayland one, the window keeps the
// size sway configured (the rectangle in sway's tree), nothing is placed, and the request the
// window cannot honour is reported after the 2-second deadline and stays pending.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/wayland/rules.h"
#include "glaze/window/window.h"
#include "testing/sway/sway.h"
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

// The rectangle sway gives the view whose app id is `app_id`, from `swaymsg -t get_tree`.
std::optional<geometry::Rect> view_rect(std::string tree, const std::string& app_id) {
  std::string flat;
  bool space = false;
  for (char ch : tree) {
    if (ch == '\n' || ch == ' ') {
      space = true;
      continue;
    }
    if (space && !flat.empty()) flat += ' ';
    space = false;
    flat += ch;
  }
  auto app = flat.find("\"app_id\": \"" + app_id + "\"");
  if (app == std::string::npos) return std::nullopt;
  auto rect = flat.rfind("\"rect\": {", app);
  if (rect == std::string::npos) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(flat.c_str() + rect, "\"rect\": { \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d", &x, &y, &w,
                  &h) != 4)
    return std::nullopt;
  return geometry::Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                        static_cast<double>(h)};
}

struct Seen {
  bool wayland_link = false;
  std::optional<std::chrono::steady_clock::duration> reported_after;
  std::optional<std::string> error;
  bool still_pending = false;
  std::optional<geometry::Rect> requested;
  geometry::Size viewport;
  std::expected<std::uint8_t, std::string> interaction = std::unexpected(std::string("not read"));
  std::optional<std::string> placement_answer;
  std::optional<std::string> compositor_answer;
  std::optional<geometry::Rect> sway_rect;
  std::string failure;
};

// Opens a window with `app_id` on `sway`, asks the controller for the notes mode's workspace
// surface and follows the window until the request is reported or 10 s passed.
Seen run_request(const testing::SwayCompositor& sway, const std::string& app_id) {
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
  auto platform = glaze::linux_platform::select_linux_backend();
  ::unsetenv("WAYLAND_DISPLAY");

  DomainState state;
  state.presentation = 2;
  state.mode = WorkspaceMode::notes;
  Seen seen;
  glaze::Application application(platform);
  std::move(application).run([&](glaze::App& app) {
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{0, 0}, {500, 400}};
    options.app_id = app_id;
    auto handle = app.open_window(options, [](glaze::Window&, glaze::App& app) {
      return app.new_entity<Root>([](glaze::Context<Root>&) { return Root{}; });
    });
    if (!handle) {
      seen.failure = handle.error().describe();
      app.quit();
      return;
    }
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, handle = *handle, background]() -> glaze::Future<void> {
          std::shared_ptr<GlazeWindowLink> link;
          std::shared_ptr<GeometryController> controller;
          std::optional<std::chrono::steady_clock::time_point> started;
          const auto give_up = std::chrono::steady_clock::now() + 30s;
          bool done = false;
          while (!done && std::chrono::steady_clock::now() < give_up) {
            co_await background.timer(20ms);
            (void)handle.update(app, [&](Root&, glaze::Window& window, glaze::Context<Root>&) {
              if (window.viewport_size().width <= 0) return;
              if (!link) {
                // The workspace's own choice of link for this window.
                link = make_glaze_window_link(app, window);
                seen.wayland_link = dynamic_cast<WaylandWindowLink*>(link.get()) != nullptr;
                controller = std::make_shared<GeometryController>(state, *link, [] { return SizingView{}; }, false);
                auto view = controller->sizing();
                auto target = clamp_to_work_area(view, Presentation::Workspace,
                                                 target_size(view, WorkspaceMode::notes, Presentation::Workspace));
                started = std::chrono::steady_clock::now();
                controller->request(target);
                return;
              }
              link->bind(window);
              controller->adopt_native_viewport();  // what the viewport notification does
              const auto elapsed = std::chrono::steady_clock::now() - *started;
              if (controller->fields().geometry_error || elapsed > 10s) {
                seen.reported_after = elapsed;
                seen.error = controller->fields().geometry_error;
                seen.still_pending = state.active_transition.has_value();
                seen.requested = controller->fields().requested;
                seen.viewport = link->viewport();
                seen.interaction = link->interaction_state();
                seen.placement_answer = link->place_outer_frame({10, 10, 300, 200});
                seen.compositor_answer = link->compositor_place({10, 10, 300, 200});
                done = true;
              }
            });
          }
          // While the window still exists: where sway shows it.
          if (auto tree = sway.message({"-t", "get_tree"})) seen.sway_rect = view_rect(*tree, app_id);
          app.quit();
        })
        .detach();
  });
  return seen;
}

TEST(WaylandGeometry, OnPlainXdgShellTheWindowKeepsSwaysSizeAndTheRequestIsReportedAndKeptPending) {
  // One tiled view (sway's default) and one floating view, which sway sizes as the client asked.
  auto sway = testing::SwayCompositor::start({"for_window [app_id=\"halvo-geometry-floating\"] floating enable"});
  ASSERT_TRUE(sway) << sway.error().describe();
  struct Case {
    std::string app_id;
    geometry::Size size;  // what sway makes of the window
  };
  for (const Case& c : {Case{"halvo-geometry-tiled", {1280, 720}}, Case{"halvo-geometry-floating", {500, 400}}}) {
    SCOPED_TRACE(c.app_id);
    const Seen seen = run_request(**sway, c.app_id);
    ASSERT_TRUE(seen.failure.empty()) << seen.failure;
    EXPECT_TRUE(seen.wayland_link);
    ASSERT_TRUE(seen.reported_after);
    // Never earlier than the deadline: the window had every chance first.
    EXPECT_GE(*seen.reported_after, 2s);
    EXPECT_EQ(seen.error, std::string(kNotAccepted));
    EXPECT_TRUE(seen.still_pending);
    // Without the compositor's readback there is no work area, so no frame was asked for.
    EXPECT_FALSE(seen.requested);
    ASSERT_TRUE(seen.interaction) << seen.interaction.error();
    EXPECT_EQ(*seen.interaction, 0);  // configured, no interactive resize
    EXPECT_EQ(seen.placement_answer, std::string(glaze::wayland::kNoPositioning));
    EXPECT_EQ(seen.compositor_answer, std::string(kCompositorUnavailable));
    // The controller sees the size sway configured, which is the rectangle sway shows.
    ASSERT_TRUE(seen.sway_rect);
    EXPECT_EQ(seen.sway_rect->width, c.size.width);
    EXPECT_EQ(seen.sway_rect->height, c.size.height);
    EXPECT_EQ(seen.viewport.width, c.size.width);
    EXPECT_EQ(seen.viewport.height, c.size.height);
  }
}

}  // namespace
}  // namespace halvo::window_geometry
