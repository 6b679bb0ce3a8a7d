// The Hyprland path: a Wayland window whose placement and readback go through the compositor
// placement service and its worker to the stand-in compositor socket.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "platform/compositor_window/exchange.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "platform/compositor_window/placement_service.h"
#include "testing/glaze/test_platform.h"
#include "ui/window_geometry/compositor_placement.h"
#include "ui/window_geometry/glaze_window_link.h"

namespace halvo::window_geometry {
namespace {
namespace compositor_geometry_test {

namespace fs = std::filesystem;
using geometry::Rect;
using geometry::Size;

std::string client_json(double x, double y, double w, double h, bool floating, int fullscreen = 0) {
  return fmt::format(
      R"([{{"address":"0x55aa01","pid":{},"class":"com.halvo.glaze.dev","mapped":true,"floating":{},"xwayland":false,)"
      R"("hidden":false,"at":[{},{}],"size":[{},{}],"monitor":0,"fullscreen":{},"fullscreenClient":{},)"
      R"("workspace":{{"id":1,"name":"1"}},"title":"Halvo"}}])",
      ::getpid(), floating ? "true" : "false", x, y, w, h, fullscreen, fullscreen);
}
const std::string kMonitors =
    R"([{"id":0,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,30,0,0]}])";

// Points the environment at a native Wayland Hyprland instance under `runtime`; returns its
// socket's path.
std::string hyprland_instance_socket(const testing::TempDir& runtime) {
  fs::create_directories(runtime / "hypr/test-instance");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  return *compositor_window::socket_path_from_environment();
}

// A Wayland window: its viewport follows what the compositor made of it.
struct WaylandWindow : NativeWindowLink {
  CompositorPlacement* compositor = nullptr;
  Size view{400, 64};
  std::vector<std::function<void()>> timers;
  bool native_wayland() override { return true; }
  Size viewport() override { return view; }
  Rect outer_bounds() override { return {0, 0, view.width, view.height}; }
  std::expected<std::optional<Rect>, std::string> display_work_area() override { return std::optional<Rect>(); }
  void resize_content(Size) override {}
  std::optional<std::string> request_native_placement(const Rect&) override { return "no explicit placement on Wayland"; }
  std::expected<std::uint8_t, std::string> set_minimum_frame(Size) override { return std::uint8_t{1}; }
  void schedule(std::chrono::milliseconds, std::function<void()> callback) override {
    timers.push_back(std::move(callback));
  }
  bool compositor_service() override { return true; }
  bool compositor_hiding() override { return compositor->hiding(); }
  std::optional<Readback> compositor_readback() override { return compositor->readback(); }
  void compositor_request_readback() override { compositor->request_readback(); }
  void compositor_refresh() override { compositor->request_readback(); }
  std::optional<std::string> compositor_place(const WholeRect& frame) override { return compositor->place(frame); }
  std::optional<std::string> compositor_set_state(std::uint8_t kind) override { return compositor->set_state(kind); }
};

// Drives a geometry controller over the stand-in compositor until the requested height is
// accepted; the frame the workspace had the compositor place, or none.
struct PlacedWindow {
  std::optional<Rect> placed;
  std::string trace;
  bool observed = false, seen = false;
  std::optional<Rect> work_area;
};
PlacedWindow place_through_compositor(DomainState& state, const SizingView& panels, double accepted_height) {
  testing::TempDir runtime;
  const std::string path = hyprland_instance_socket(runtime);
  halvo::testing::StandInCompositor compositor(path);
  compositor.set_clients(client_json(10, 40, 440, 104, true));  // floating: the workspace places it
  compositor.set_monitors(kMonitors);
  compositor.set_dispatch_reply("ok\n");
  // The compositor moves and resizes the window as the dispatch script says.
  std::optional<Rect> placed;
  std::mutex placed_mutex;
  compositor.on_dispatch([&](const std::string& script, halvo::testing::StandInCompositor& self) {
    std::smatch move, resize;
    static const std::regex move_re(R"(window\.move\(\{[^}]*x=(-?\d+),y=(-?\d+))");
    static const std::regex resize_re(R"(window\.resize\(\{[^}]*x=(\d+),y=(\d+))");
    if (!std::regex_search(script, move, move_re) || !std::regex_search(script, resize, resize_re)) return;
    Rect frame{std::stod(move[1]), std::stod(move[2]), std::stod(resize[1]), std::stod(resize[2])};
    self.set_clients(client_json(frame.x, frame.y, frame.width, frame.height, true));
    std::lock_guard lock(placed_mutex);
    placed = frame;
  });

  auto service = compositor_window::PlacementService::start(false).value();
  CompositorPlacement placement(*service);
  WaylandWindow window;
  window.compositor = &placement;
  GeometryController controller(state, window, [&] { return panels; }, true);

  // The viewport notification asks for a readback; each pass below runs while one is fresh.
  const auto pass = [&] {
    window.compositor_request_readback();
    if (!testing::wait_for([&] { return placement.readback().has_value(); })) return;
    {
      std::lock_guard lock(placed_mutex);
      if (placed) window.view = {placed->width, placed->height};  // no decorations on Wayland
    }
    controller.adopt_native_viewport();
    controller.reconcile();
    for (auto due = std::exchange(window.timers, {}); auto& t : due) t();
  };
  controller.adopt_native_viewport();
  PlacedWindow result;
  if (!testing::wait_for([&] {
        pass();
        return !state.active_transition && state.deferred_transition &&
               state.deferred_transition->height == accepted_height;
      }))
    result.trace = fmt::format("{} pending {} accepted {} placed {} requests {} requested {} observed {} view {}",
                               controller.fields().geometry_error.value_or("-"), state.active_transition.has_value(),
                               state.deferred_transition ? state.deferred_transition->height : -1, placed.has_value(),
                               compositor.requests().size(), controller.fields().requested.has_value(),
                               controller.fields().native_placement_observed, window.view.height);
  std::lock_guard lock(placed_mutex);
  result.placed = placed;
  result.observed = controller.fields().native_placement_observed;
  result.seen = controller.fields().compositor_readback_seen;
  result.work_area = controller.fields().usable_work_area;
  return result;
}

// The compact windows the workspace places itself on Hyprland land where they always have: the
// bar sits where a centred 104-pixel bar would sit in the usable area (y from 30) and the rest
// grows down from it, or up from it for Music with its tray open.
TEST(CompositorGeometry, CompactWindowsArePlacedThroughTheCompositorAndAcceptedOnTheirReadback) {
  struct Case {
    const char* name;
    WorkspaceMode mode;
    ShellPresentation presentation;
    std::function<void(SizingView&)> panels;
    double accepted_height;
    Rect placed;
  };
  const double bar_top = 30 + (1050 - 104) / 2.0;
  const std::vector<Case> cases = {
      {"symbols results", WorkspaceMode::symbols, ShellPresentation::Results,
       [](SizingView& v) { v.symbols_query = "pi"; }, 424, {740, bar_top, 440, 464}},
      {"shell bar", WorkspaceMode::files, ShellPresentation::CommandBar, [](SizingView& v) { v.bare_bar = true; }, 64,
       {740, bar_top, 440, 104}},
      {"music search", WorkspaceMode::music, ShellPresentation::Results,
       [](SizingView& v) {
         v.music_search_text = "blue";
         v.music_results = 3;
       },
       272, {740, bar_top, 440, 312}},
      {"music tray", WorkspaceMode::music, ShellPresentation::Results, [](SizingView& v) { v.music_tray_open = true; }, 176,
       {740, bar_top + 104 - 216, 440, 216}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DomainState state;
    state.presentation = static_cast<std::uint8_t>(c.presentation);
    state.mode = c.mode;
    SizingView panels;
    panels.current_mode = c.mode;
    c.panels(panels);
    const PlacedWindow window = place_through_compositor(state, panels, c.accepted_height);
    EXPECT_EQ(window.trace, "");
    ASSERT_TRUE(window.placed);
    EXPECT_EQ(*window.placed, c.placed);
    EXPECT_TRUE(window.observed);
    EXPECT_TRUE(window.seen);
    EXPECT_EQ(window.work_area, (Rect{0, 30, 1920, 1050}));
  }
}

// Focus is the compositor's fullscreen: a readback of a floating window makes the workspace ask
// for it, and once the compositor reports the window fullscreen the placement counts as observed.
TEST(CompositorGeometry, InFocusAFloatingReadbackMakesTheWorkspaceAskForFullscreen) {
  testing::TempDir runtime;
  const std::string path = hyprland_instance_socket(runtime);
  halvo::testing::StandInCompositor compositor(path);
  compositor.set_clients(client_json(100, 100, 800, 600, true));
  compositor.set_monitors(kMonitors);
  compositor.set_dispatch_reply("ok\n");
  std::atomic<int> fullscreen_asked = 0;
  compositor.on_dispatch([&](const std::string& script, halvo::testing::StandInCompositor& self) {
    if (script.find("fullscreen_state({window='address:0x55aa01',internal=2,client=2") == std::string::npos) return;
    ++fullscreen_asked;
    self.set_clients(client_json(0, 0, 1920, 1080, false, 2));
  });

  auto service = compositor_window::PlacementService::start(false).value();
  CompositorPlacement placement(*service);
  WaylandWindow window;
  window.compositor = &placement;
  window.view = {1920, 1080};
  DomainState state;
  state.presentation = static_cast<std::uint8_t>(ShellPresentation::Focus);
  state.mode = WorkspaceMode::notes;
  GeometryController controller(state, window, [] { return SizingView{}; }, true);
  ASSERT_TRUE(testing::wait_for([&] {
    window.compositor_request_readback();
    if (!testing::wait_for([&] { return placement.readback().has_value(); })) return false;
    controller.adopt_native_viewport();
    return fullscreen_asked > 0 && controller.fields().native_placement_observed;
  })) << controller.fields().geometry_error.value_or("-") << " asked " << fullscreen_asked.load();
  EXPECT_FALSE(controller.fields().geometry_error);
  auto readback = placement.readback();
  ASSERT_TRUE(readback);
  EXPECT_TRUE(readback->fullscreen);
  EXPECT_FALSE(readback->floating);
}

}  // namespace compositor_geometry_test
}  // namespace
}  // namespace halvo::window_geometry

namespace halvo::window_geometry {
namespace {
namespace compositor_geometry_test {

// The workspace's own Wayland link: without the service every compositor call answers with the
// unavailability sentence; given the service on the instance socket, a placement reaches the
// compositor and the window is read back through the link.
TEST(CompositorGeometry, TheWaylandWindowLinkPlacesThroughTheServiceOnceGivenOne) {
  testing::TempDir runtime;
  const std::string path = hyprland_instance_socket(runtime);
  EXPECT_FALSE(compositor_window::hyprland_socket_present());
  halvo::testing::StandInCompositor compositor(path);
  EXPECT_TRUE(compositor_window::hyprland_socket_present());
  compositor.set_clients(client_json(10, 40, 440, 104, true));
  compositor.set_monitors(kMonitors);
  compositor.set_dispatch_reply("ok\n");
  std::mutex mutex;
  std::vector<std::string> scripts;
  compositor.on_dispatch([&](const std::string& script, halvo::testing::StandInCompositor&) {
    std::lock_guard lock(mutex);
    scripts.push_back(script);
  });

  auto cell = glaze::App::create(std::make_shared<glaze::testing::TestPlatform>());
  auto borrow = cell->borrow_mut();
  WaylandWindowLink link(borrow.app(), glaze::WindowId{});
  EXPECT_FALSE(link.compositor_service());
  EXPECT_EQ(link.compositor_place({10, 40, 300, 200}), std::string(kCompositorUnavailable));
  EXPECT_EQ(link.compositor_set_state(2), std::string(kCompositorUnavailable));

  auto service = compositor_window::PlacementService::start(false).value();
  link.use_compositor(*service);
  EXPECT_TRUE(link.compositor_service());
  EXPECT_FALSE(link.compositor_hiding());
  link.compositor_request_readback();
  ASSERT_TRUE(testing::wait_for([&] { return link.compositor_readback().has_value(); }));
  EXPECT_EQ(link.compositor_readback()->frame, (Rect{10, 40, 440, 104}));
  EXPECT_EQ(link.compositor_place({12, 34, 300, 200}), std::nullopt);
  EXPECT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(mutex);
    for (const auto& script : scripts)
      if (script.find("x=12,y=34") != std::string::npos && script.find("x=300,y=200") != std::string::npos) return true;
    return false;
  })) << compositor.requests().size();
}

// A placement before the service has read the window back once is refused (the next frame asks
// again).
TEST(CompositorGeometry, APlacementIsRefusedBeforeTheFirstReadback) {
  testing::TempDir runtime;
  const std::string path = hyprland_instance_socket(runtime);
  halvo::testing::StandInCompositor compositor(path);
  compositor.set_clients(client_json(10, 40, 440, 104, true));
  compositor.set_monitors(kMonitors);
  compositor.set_dispatch_reply("ok\n");
  compositor.set_delay(std::chrono::milliseconds(150));  // the first readback cannot be there yet
  auto service = compositor_window::PlacementService::start(false).value();
  CompositorPlacement placement(*service);
  EXPECT_EQ(placement.place({0, 0, 400, 64}), "Verified own-window compositor readback is pending.");
  ASSERT_TRUE(testing::wait_for([&] { return placement.readback().has_value(); }));
  EXPECT_EQ(placement.place({0, 0, 400, 64}), std::nullopt);
  EXPECT_EQ(service->placement_generation(), 1u);
}

}  // namespace compositor_geometry_test
}  // namespace
}  // namespace halvo::window_geometry
