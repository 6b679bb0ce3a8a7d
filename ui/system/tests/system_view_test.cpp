// The System view in a headless window over a scripted sampler: what it publishes for the
// heatmap and the table, that tiles wait for the area's measured size, and that a selected
// process's save control follows the assignment rules.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/system/system_panel.h"
#include "ui/system/tests/system_fixture.h"

namespace halvo::system {
namespace {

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
      });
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
      p.set_visible(true, cx);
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
  EXPECT_TRUE(on_panel([](SystemPanel& p, PCx&) { return p.model.store() != nullptr; }));
}

}  // namespace
}  // namespace halvo::system
