// The controller driving a real Glaze window on headless sway, a Wayland compositor without the
// compositor placement service: the workspace's link is the Wayland one, the window keeps the
// size sway configured (the rectangle in sway's tree), nothing is placed, and the request the
// window cannot honour is reported after the 2-second deadline and stays pending. A resize the
// user drags reaches the controller as the compositor's Begin and End and settles unverified.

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
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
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
                auto target = clamp_to_work_area(view, ShellPresentation::Workspace,
                                                 target_size(view, WorkspaceMode::notes, ShellPresentation::Workspace));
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
                seen.placement_answer = link->request_native_placement({10, 10, 300, 200});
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

// A resize dragged with sway's own interactive resize (started from a press of the virtual
// pointer near the window's bottom edge): the configure states' Begin and End reach the
// controller through the link, and without a compositor readback the interaction settles
// unverified after its wait, with the user's size left standing and the workspace's own request
// resumed and pending.
TEST(WaylandGeometry, AnInteractiveResizeOnSwayIsSeenAsBeginAndEndAndSettlesUnverified) {
  auto sway = testing::SwayCompositor::start({"for_window [app_id=\"halvo-geometry-drag\"] floating enable"});
  ASSERT_TRUE(sway) << sway.error().describe();
  auto pointer = testing::VirtualPointer::connect((*sway)->socket());
  ASSERT_TRUE(pointer) << pointer.error().describe();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::setenv("WAYLAND_DISPLAY", (*sway)->socket().c_str(), 1);
  auto platform = glaze::linux_platform::select_linux_backend();
  ::unsetenv("WAYLAND_DISPLAY");
  auto client = std::dynamic_pointer_cast<glaze::wayland::WaylandClient>(platform);
  ASSERT_TRUE(client);

  DomainState state;
  state.presentation = 2;
  state.mode = WorkspaceMode::notes;
  std::string failure;
  bool begin_seen = false, begin_resizing = false, settled = false, still_pending = false;
  std::optional<std::string> error;
  std::optional<geometry::Rect> before, after;
  geometry::Size viewport;
  glaze::Application application(platform);
  std::move(application).run([&](glaze::App& app) {
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{0, 0}, {500, 400}};
    options.app_id = "halvo-geometry-drag";
    auto handle = app.open_window(options, [](glaze::Window&, glaze::App& app) {
      return app.new_entity<Root>([](glaze::Context<Root>&) { return Root{}; });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, handle = *handle, background]() -> glaze::Future<void> {
          std::shared_ptr<GlazeWindowLink> link;
          std::shared_ptr<GeometryController> controller;
          const auto give_up = std::chrono::steady_clock::now() + 30s;
          const auto wait = [&](auto done) -> glaze::Future<bool> {
            while (std::chrono::steady_clock::now() < give_up) {
              if (done()) co_return true;
              co_await background.timer(20ms);
            }
            co_return false;
          };
          const auto in_window = [&](auto body) {
            (void)handle.update(app, [&](Root&, glaze::Window& window, glaze::Context<Root>&) {
              if (link) link->bind(window);
              body(window);
            });
          };
          const auto sway_rect = [&] {
            auto tree = (*sway)->message({"-t", "get_tree"});
            return tree ? view_rect(*tree, "halvo-geometry-drag") : std::nullopt;
          };
          // Mapped where sway floats it; the controller asks for its size once.
          bool mapped = co_await wait([&] {
            bool drawn = false;
            in_window([&](glaze::Window& window) { drawn = window.viewport_size().width > 0; });
            before = sway_rect();
            return drawn && before && before->width == 500;
          });
          if (!mapped) {
            failure = "the window was not mapped at 500 wide";
            app.quit();
            co_return;
          }
          in_window([&](glaze::Window& window) {
            link = make_glaze_window_link(app, window);
            controller = std::make_shared<GeometryController>(state, *link, [] { return SizingView{}; }, false);
            link->forward_interactions(window, *controller);
            controller->request({600, 300});
          });
          const auto cx = static_cast<std::uint32_t>(before->x + before->width / 2);
          const auto edge = static_cast<std::uint32_t>(before->y + before->height - 4);
          constexpr std::uint32_t kLeftButton = 0x110;
          // The press must land on the window's surface; sway may still be settling the
          // floating view, so a press that carried no serial is released and tried again.
          bool pressed = false;
          for (int attempt = 0; attempt < 20 && !pressed; ++attempt) {
            auto entered = (*pointer)->move_to(cx, edge - 20, 1280, 720);
            if (entered) entered = (*pointer)->move_to(cx, edge, 1280, 720);
            if (entered) entered = (*pointer)->button(kLeftButton, true);
            if (!entered) {
              failure = entered.error().describe();
              break;
            }
            const auto until = std::chrono::steady_clock::now() + 1s;
            pressed = co_await wait([&] {
              return client->state()->serials.pointer_button != 0 || std::chrono::steady_clock::now() > until;
            }) && client->state()->serials.pointer_button != 0;
            if (!pressed) (void)(*pointer)->button(kLeftButton, false);
          }
          if (!pressed) {
            if (failure.empty()) failure = "the press never reached the window";
            app.quit();
            co_return;
          }
          in_window([&](glaze::Window& window) { window.platform_window().start_window_resize(glaze::ResizeEdge::Bottom); });
          begin_seen = co_await wait([&] {
            const auto& session = controller->fields().native_geometry;
            if (session) begin_resizing = session->resizing;
            return session.has_value();
          });
          // The drag goes on in small steps: while resizing the window takes one configured
          // size per frame, so a single jump would leave it at the first size sway sent.
          std::uint32_t step = 0;
          (void)co_await wait([&] {
            ++step;
            // Ten steps of 10 px, then a 1-px wobble so that sway keeps configuring.
            const std::uint32_t offset = std::min<std::uint32_t>(step, 10) * 10 + (step > 10 ? step % 2 : 0);
            (void)(*pointer)->move_to(cx, edge + offset, 1280, 720);
            in_window([&](glaze::Window& window) { window.refresh(); });
            auto rect = sway_rect();
            return rect && rect->height > before->height + 50;
          });
          (void)(*pointer)->button(kLeftButton, false);
          settled = co_await wait([&] {
            in_window([&](glaze::Window&) {});  // keeps the frames coming that settle it
            return begin_seen && !controller->fields().native_geometry && !controller->fields().interaction_ended;
          });
          error = controller->fields().geometry_error;
          if (!settled) {
            in_window([&](glaze::Window&) {
              auto st = link->interaction_state();
              failure = fmt::format("session {} ended {} observation '{}' interaction {}",
                                    controller->fields().native_geometry.has_value(),
                                    controller->fields().interaction_ended.has_value(),
                                    controller->fields().geometry_observation_error.value_or(""),
                                    st ? std::to_string(*st) : st.error());
            });
          }
          still_pending = state.active_transition.has_value();
          in_window([&](glaze::Window&) { viewport = link->viewport(); });
          after = sway_rect();
          app.quit();
        })
        .detach();
  });
  EXPECT_TRUE(begin_seen);
  EXPECT_TRUE(begin_resizing);
  ASSERT_TRUE(settled) << failure;
  EXPECT_EQ(error, std::string(kInteractionUnverified));
  EXPECT_TRUE(still_pending);  // the workspace's own size is asked for again
  // The size the user dragged to stands: the workspace cannot resize a window on plain xdg-shell.
  ASSERT_TRUE(before && after);
  EXPECT_GT(after->height, before->height + 50);
  EXPECT_EQ(viewport.width, after->width);
  EXPECT_EQ(viewport.height, after->height);
}

}  // namespace
}  // namespace halvo::window_geometry
