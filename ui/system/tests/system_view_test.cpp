// The System view in a headless window over a scripted sampler: what it publishes for the
// heatmap and the table, that tiles wait for the area's measured size, and that a selected
// process's save control follows the assignment rules.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/system/system_panel.h"
#include "ui/devices/tests/stand_in_session.h"
#include "ui/system/tests/system_fixture.h"

namespace halvo::system {
namespace {
namespace system_view_test {

using glaze::App;
using PCx = glaze::Context<SystemPanel>;

std::vector<ProcessSample> numbered(std::size_t count) {
  std::vector<ProcessSample> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(test::process(static_cast<std::uint32_t>(100 + i), "worker" + std::to_string(i), 4'096 * (i + 1)));
  return out;
}

class SystemViewTest : public ::testing::Test, public glaze::test::WindowTest {
 public:
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return with([&](App& app) { return panel->update(app, [&](SystemPanel& p, PCx& cx) { return f(p, cx); }); });
  }
  void start(std::vector<ProcessSample> processes) {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    scripted = test::sample(std::move(processes), now_unix_seconds());
    panel = with([&](App& app) {
      return new_system_panel(app, dir.path(), nullptr, [this] {
        // Each call is a newer sample of the same processes.
        SystemSample next = scripted;
        next.generation = ++generation;
        next.sampled_at = now_unix_seconds();
        return Result<SystemSample>(std::move(next));
      }, devices);
    });
    open([this](glaze::Window&, App&) {
      if (!scene) return glaze::into_any_element(glaze::div().size_full().child(*panel));
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(glaze::div().size_full().child(*panel)))
              .root()
              .snapshot(window_node()));
    }, 1, {900, 900});
    update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    on_panel([&](SystemPanel& p, PCx& cx) {
      p.semantic_scene = scene;
      p.set_sampling(true, cx);
    });
    // The assignments load and the cycle's first sample, then a frame to measure the heatmap.
    settle();
    settle();
  }
  static semantic::PaintedSemantics window_node() {
    semantic::PaintedSemantics node;
    node.author_key = "halvo.window";
    node.role = semantic::Role::Window;
    node.label = "Halvo";
    return node;
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  void settle() {
    platform->dispatcher()->run_until_parked();
    frame();
    platform->dispatcher()->run_until_parked();
    frame();
  }
  bool p_devices_open(App& app) { return panel->read(app).devices_open; }
  std::size_t published(std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& e : scene->entries())
      if (e.author_key.starts_with(prefix)) ++count;
    return count;
  }
  // Whether the frame drew a node under `key`.
  bool node(std::string_view key) {
    for (const auto& e : scene->entries())
      if (e.author_key == key) return true;
    return false;
  }

  testing::TempDir dir;
  SystemSample scripted;
  std::uint64_t generation = 1;
  semantic::SemanticSceneHandle scene;
  std::optional<glaze::Entity<SystemPanel>> panel;
  // The Devices view the panel hosts; none: its own, over the real session.
  std::optional<glaze::Entity<devices::Devices>> devices;
};

TEST_F(SystemViewTest, TheHeatmapDrawsAtMostEightTilesOnceItsAreaIsMeasured) {
  start(numbered(9));
  EXPECT_GT(on_panel([](SystemPanel& p, PCx&) { return p.area_width; }), 0);
  EXPECT_EQ(published("system:process:"), 7u);
  EXPECT_TRUE(node("system.heatmap.other"));
  EXPECT_FALSE(scene->failure().has_value());
  for (std::string_view control : {"system:heatmap", "system:table", "system:storage"}) EXPECT_TRUE(node(control)) << control;
}

TEST_F(SystemViewTest, TheTableListsTwoHundredRowsAndASelectedProcessCanBeSaved) {
  start(numbered(250));
  on_panel([](SystemPanel& p, PCx& cx) { p.activate("table", nullptr, cx); });
  settle();
  EXPECT_EQ(published("system:process:"), 200u);
  // Equal CPU shares go by pid: the last 50 pids are past the 200th row.
  EXPECT_TRUE(node("system:process:100:9100"));
  EXPECT_FALSE(node("system:process:349:9349"));
  on_panel([](SystemPanel& p, PCx& cx) { p.activate("sort-memory", nullptr, cx); });
  settle();
  EXPECT_EQ(published("system:process:"), 200u);
  EXPECT_TRUE(node("system:process:349:9349"));  // the largest comes first
  EXPECT_FALSE(node("system:process:100:9100"));

  on_panel([](SystemPanel& p, PCx& cx) { p.activate("process:349:9349", nullptr, cx); });
  settle();
  EXPECT_TRUE(node("system:back"));
  // The save waits for the assignments to load; "Prepare evidence" for a question.
  EXPECT_TRUE(node("system.evidence.prepare"));
  settle();
  EXPECT_TRUE(node("system:save-assignment"));
  EXPECT_FALSE(node("system:prepare-evidence"));  // disabled until a question is typed
  // Blank means blank under the same Unicode trim the preparation applies.
  for (const auto& [question, enabled] : std::vector<std::pair<std::string, bool>>{
           {" \t", false}, {"\u00a0\u00a0", false}, {"\u3000", false}, {"\u3000why?", true}}) {
    on_panel([&](SystemPanel& p, PCx& cx) {
      p.model.field_changed(kQuestionField, question);
      cx.notify();
    });
    settle();
    EXPECT_EQ(node("system:prepare-evidence"), enabled) << question;
  }
  EXPECT_TRUE(on_panel([](SystemPanel& p, PCx&) { return p.model.store() != nullptr; }));
}

TEST_F(SystemViewTest, TheDevicesSubViewTakesItsActionsAndBackGivesControlBackBeforeLeaving) {
  auto stand_in = std::make_shared<devices::test::StandIn>();
  devices = with([&](App& app) { return devices::new_devices(app, nullptr, devices::test::stand_in_body(stand_in)); });
  start(numbered(3));
  native->simulate_active(true);
  const auto act = [&](std::string_view action) {
    auto done = update_window([&](glaze::Window& w, App& app) {
      return panel->update(app, [&](SystemPanel& p, PCx& cx) { return p.handle_action(action, &w, cx); });
    });
    return done ? std::string() : done.error().message;
  };
  const auto live = [&] {
    return with([&](App& app) { return devices->read(app).model.has_session(); });
  };
  EXPECT_EQ(act("devices"), "");
  settle();
  EXPECT_TRUE(node("system:devices-back")) << "the sub-view replaces the System view";
  EXPECT_TRUE(node("system:devices-connect"));
  EXPECT_FALSE(node("system:heatmap"));
  EXPECT_EQ(act("connect"), devices::kNoLongerAvailable) << "without the prefix the action is empty";
  EXPECT_EQ(act("heatmap"), devices::kNoLongerAvailable);
  EXPECT_EQ(act("devices-connect"), "");
  ASSERT_TRUE(live());
  with([&](App& app) { devices::test::leave_frame(devices->read(app).model, 320, 200); });
  with([&](App& app) { return devices->update(app, [](devices::Devices& d, auto& dcx) { return d.pump_once(dcx); }); });
  EXPECT_EQ(act("devices-take-control"), "");

  EXPECT_EQ(act("back"), "") << "the first back gives control back";
  EXPECT_TRUE(with([&](App& app) { return p_devices_open(app); }));
  EXPECT_TRUE(live());
  EXPECT_EQ(act("back"), "") << "the next one leaves";
  EXPECT_FALSE(with([&](App& app) { return p_devices_open(app); }));
  EXPECT_FALSE(live()) << "leaving disconnects";
  settle();
  EXPECT_TRUE(node("system:heatmap"));

  // Hiding the panel with the sub-view open ends the session and keeps the sub-view.
  EXPECT_EQ(act("devices"), "");
  EXPECT_EQ(act("devices-connect"), "");
  on_panel([](SystemPanel& p, PCx& cx) { p.set_sampling(false, cx); });
  EXPECT_FALSE(live());
  EXPECT_TRUE(with([&](App& app) { return p_devices_open(app); }));
}

}  // namespace system_view_test
}  // namespace
}  // namespace halvo::system
