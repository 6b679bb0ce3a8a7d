// The pane view on the framework's test platform: the grid measures itself in prepaint.

#include <gtest/gtest.h>

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/terminal/pane_view.h"

namespace halvo::terminal {
namespace {

using glaze::App;
using glaze::Context;
using glaze::Window;

class PaneViewTest : public ::testing::Test, public glaze::test::WindowTest {};

TEST_F(PaneViewTest, TheGridIsMeasuredAndItsBoundsRecorded) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  open([panel](Window& w, App& app) { return render_pane(panel, w, app); });
  with([](App& app) { app.refresh_windows(); });
  native->simulate_frame_request();
  const auto& p = with([&](App& app) -> const TerminalPanel& { return panel.read(app); });
  EXPECT_EQ(p.view_status(), std::nullopt);
  ASSERT_TRUE(p.grid_bounds().has_value());
  EXPECT_GT(p.cols(), 1);
  EXPECT_NE(p.cols(), kInitialCols);  // 800 px wide: more than 80 monospace cells of 14 px
}

}  // namespace
}  // namespace halvo::terminal
