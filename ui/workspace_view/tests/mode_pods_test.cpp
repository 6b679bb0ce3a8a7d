// The chooser's mode order, keyboard focus for a pod, and the window-control glyph outlines.

#include "ui/workspace_view/mode_pods.h"

#include <gtest/gtest.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"

namespace halvo::workspace_view {
namespace {
namespace mode_pods_test {

// The order is the listed codes first, then the remaining modes by rising code with the listed
// ones skipped. For {5, 3} that gives 5, 3, 0, 1, 2, 4, so index 3 is code 1 (terminal) and index
// 5 is code 4 (music).
TEST(ModePods, TheModeListComesFirstThenEveryOtherModeByCode) {
  struct Case {
    std::vector<std::uint8_t> list;
    std::size_t index;
    std::optional<WorkspaceMode> mode;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2, 3, 4, 5}, 6, WorkspaceMode::voice},
      {{0, 1, 2, 3, 4, 5}, 13, WorkspaceMode::settings},
      {{0, 1, 2, 3, 4, 5}, 14, std::nullopt},
      {{5, 3}, 0, WorkspaceMode::notes},
      {{5, 3}, 1, WorkspaceMode::chat},
      {{5, 3}, 2, WorkspaceMode::files},
      {{5, 3}, 3, WorkspaceMode::terminal},
      {{5, 3}, 5, WorkspaceMode::music},  // chat is not repeated after web
      {{}, 0, WorkspaceMode::files},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_mode_at(c.list, c.index), c.mode) << "index " << c.index;
  // A short list moves modes forward but drops and repeats none, so two listed codes still give
  // the full count.
  EXPECT_EQ(visible_mode_order({5, 3}).size(), WorkspaceMode::kCount);
}

TEST(ModePods, OnlyADrawnPodTakesFocus) {
  glaze::test::WindowTest t;
  t.open([](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::div().size_full()); });
  const auto notes = t.with([](glaze::App& app) { return glaze::FocusHandle::create(glaze::app_focus_map(app)); });
  std::map<std::string, glaze::FocusHandle> targets{{"workspace.mode-pod.notes", notes}};
  auto focus = [&](std::size_t index) {
    return t.update_window([&](glaze::Window& window, glaze::App&) {
      // The move and the focus id are read in one update, so a refused move also shows where focus
      // was left. The calls below run in order: the refusals expect notes because the first call
      // put focus there.
      const bool moved = focus_mode_pod({5, 3}, index, targets, window);
      return std::pair{moved, window.focus_id()};
    });
  };
  EXPECT_EQ(focus(0), (std::pair{true, std::optional<glaze::FocusId>(notes.id())}));
  // The chat pod registered no handle: focus stays on notes. Past the end nothing happens.
  EXPECT_EQ(focus(1), (std::pair{false, std::optional<glaze::FocusId>(notes.id())}));
  EXPECT_EQ(focus(14), (std::pair{false, std::optional<glaze::FocusId>(notes.id())}));
}

TEST(ControlGlyphs, OutlinesFromTheGlyphsCorner) {
  using glaze::contour::PathCommandKind;
  using glaze::contour::Point;
  struct Case {
    ControlGlyph glyph;
    std::vector<std::pair<PathCommandKind, Point>> commands;
  };
  const auto M = PathCommandKind::move, L = PathCommandKind::line, Z = PathCommandKind::close;
  // Points are the glyph's own coordinates plus the corner {10, 20} passed below. The cross starts
  // at (3, 3) and ends at (11, 11), which gives {13, 23} and {21, 31}; the bar lies at height 9,
  // which gives 29.
  const std::vector<Case> cases = {
      {ControlGlyph::Cross, {{M, {13, 23}}, {L, {21, 31}}, {M, {21, 23}}, {L, {13, 31}}}},
      {ControlGlyph::Bar, {{M, {13, 29}}, {L, {21, 29}}}},
      {ControlGlyph::Square, {{M, {13, 23}}, {L, {21, 23}}, {L, {21, 31}}, {L, {13, 31}}, {Z, {}}}},
      {ControlGlyph::Overlap,
       {{M, {15, 23}}, {L, {21, 23}}, {L, {21, 29}}, {M, {13, 25}}, {L, {19, 25}}, {L, {19, 31}}, {L, {13, 31}}, {Z, {}}}},
  };
  for (const auto& c : cases) {
    const auto path = control_glyph_path(c.glyph, {10, 20});
    // The loop indexes the path's commands by the expected count, so a differing size has to end
    // the test here.
    ASSERT_EQ(path.commands().size(), c.commands.size()) << static_cast<int>(c.glyph);
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      EXPECT_EQ(path.commands()[i].kind, c.commands[i].first) << static_cast<int>(c.glyph) << " #" << i;
      // A close command has no end point of its own, so its kind alone is compared.
      if (c.commands[i].first != Z) { EXPECT_EQ(path.commands()[i].to, c.commands[i].second) << static_cast<int>(c.glyph) << " #" << i; }
    }
    auto built = path.build();
    ASSERT_TRUE(built) << static_cast<int>(c.glyph);
    // Stroked 1.4 pixels wide: nothing reaches more than 0.7 pixels past the 3 to 11 box.
    EXPECT_GE(built->bounds.origin.x, 12.3f - 0.01f) << static_cast<int>(c.glyph);
    // The right edge is 21 plus half the stroke, 21.7, and 0.01 allows for float rounding.
    EXPECT_LE(built->bounds.far_x(), 21.7f + 0.01f) << static_cast<int>(c.glyph);
    EXPECT_FALSE(built->vertices.empty());
  }
}

}  // namespace mode_pods_test
}  // namespace
}  // namespace halvo::workspace_view
