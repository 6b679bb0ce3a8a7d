// The workspace window's root render in a real X11 window (Xvfb, Mesa's software Vulkan) for
// every mode, in the command bar and expanded, compared with committed images.
// HALVO_WORKSPACE_VIEW_WRITE_GOLDEN=1 writes the images instead.

#include <gtest/gtest.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "domain/state/shell_geometry.h"
#include "testing/glaze/window_screenshot.h"
#include "ui/interface_assets/interface_assets.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace_view {
namespace {
namespace view_screenshot_test {

// Renders the root view in a window of fixed size and compares the settled picture with the stored
// image of the same name. `state_for` builds a complete state for a mode, presentation and size,
// the tests change single fields of it, and `check` opens a window on a `ViewRoot` holding that
// state. The size given to `check` must be the one given to `state_for`, since the state carries
// its own viewport and target size. The shape family is set outside the state, so a test that
// changes it has to put it back.
constexpr int kCompactWidth = 480;
constexpr int kCompactHeight = 96;
constexpr int kExpandedWidth = 560;
constexpr int kExpandedHeight = 360;
constexpr double kMargin = 8;

// Indexed by mode id, so the order matters. A missing title would still compile and leave the last
// entry empty.
const std::array<std::string, WorkspaceMode::kCount> kTitles = {
    "Search", "Terminal", "Browser", "Chat", "Music", "Notes", "Voice", "System", "Symbols", "Sources",
    "Project View", "Plugins", "Paper", "Settings"};

ViewState state_for(WorkspaceMode mode, ShellPresentation presentation, int width, int height) {
  ViewState state;
  state.mode = mode;
  state.presentation = presentation;
  state.appearance = {true, 1};
  state.viewport_width = float(width);
  state.viewport_height = float(height);
  state.margin = kMargin;
  // Records the drawn presentation and mode as the ones the window size was last applied for.
  state.geometry.committed = std::pair{presentation, mode};
  // The target is the content without the margins: a bar of 480 by 96 gives 464 by 80.
  state.geometry.target_width = width - 2 * kMargin;
  state.geometry.target_height = height - 2 * kMargin;
  state.titles = kTitles;
  // The second tab has no title, so the pictures also cover an untitled tab.
  state.tabs = {{"1", "Halvo", true}, {"2", "", false}};
  return state;
}

// The smallest entity that can be a window's root. The content is built anew in each render
// because `render_root` takes it over by move; the empty hooks leave the controls without
// handlers, focus or semantic nodes.
struct ViewRoot {
  ViewState state;
  glaze::AnyElement render(glaze::Window&, glaze::Context<ViewRoot>&) {
    ViewContent content;
    content.composer = glaze::into_any_element(
        glaze::div().text_color(theme::secondary_text(true, 1)).child(glaze::text("Type here")));
    return render_root(state, ViewHooks{}, std::move(content), nullptr);
  }
};

void check(const std::string& name, ViewState state, int width, int height) {
  auto shot = testing::settled_screenshot(width, height, [&](glaze::App& app, const glaze::WindowOptions& options) {
    // The mode glyphs and bar controls are the application's assets, as the program serves them.
    app.set_asset_source(std::make_shared<interface_assets::InterfaceAssets>());
    auto handle = glaze::Window::open<ViewRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      return app.new_entity<ViewRoot>([&](glaze::Context<ViewRoot>&) { return ViewRoot{state}; });
    });
    // Reports the reason for a failed open here, while the returned false tells the screenshot
    // helper that there is no window.
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
  testing::expect_matches_golden({HALVO_WORKSPACE_VIEW_GOLDEN_DIR, "HALVO_WORKSPACE_VIEW_WRITE_GOLDEN"}, name, shot);
}

TEST(WorkspaceViewScreenshot, EveryModeInTheCommandBar) {
  // The mode's key is part of the image name, so a renamed key needs a renamed image.
  for (WorkspaceMode mode : WorkspaceMode::all())
    check(fmt::format("bar-{}", mode.key()), state_for(mode, ShellPresentation::CommandBar, kCompactWidth, kCompactHeight),
          kCompactWidth, kCompactHeight);
}

TEST(WorkspaceViewScreenshot, EveryModeExpanded) {
  for (WorkspaceMode mode : WorkspaceMode::all())
    check(fmt::format("expanded-{}", mode.key()), state_for(mode, ShellPresentation::Expanded, kExpandedWidth, kExpandedHeight),
          kExpandedWidth, kExpandedHeight);
}

TEST(WorkspaceViewScreenshot, ChooserPreviewsSurfacesAndPalettes) {
  // The previews are 120 high and would not fit the normal bar's 80 inside the margins; 220 leaves
  // 204.
  constexpr int kTallBar = 220;
  auto chooser = state_for(WorkspaceMode::chat, ShellPresentation::CommandBar, kCompactWidth, kCompactHeight);
  chooser.choose_mode = true;
  chooser.chooser_modes = {WorkspaceMode::files, WorkspaceMode::terminal, WorkspaceMode::chat};
  chooser.chooser_highlight = WorkspaceMode::chat;
  check("chooser", chooser, kCompactWidth, kCompactHeight);

  auto upward = state_for(WorkspaceMode::files, ShellPresentation::CommandBar, kCompactWidth, kTallBar);
  // Layout 0 is menu kind 0 opened upward, and selected 1 is the second row, "Files".
  upward.preview = LauncherPreview{120, 1, 0, 0, {"Firefox", "Files", "Terminal", "Mail", "Notes", "Music"}};
  check("preview-up", upward, kCompactWidth, kTallBar);
  auto downward = state_for(WorkspaceMode::terminal, ShellPresentation::CommandBar, kCompactWidth, kTallBar);
  // Layout 3 is kind 1 × 2 plus 1, so it opens downward.
  downward.preview = LauncherPreview{120, 0, 3, 0, {"ls -la", "git status"}};
  check("preview-down", downward, kCompactWidth, kTallBar);
  auto empty = state_for(WorkspaceMode::music, ShellPresentation::CommandBar, kCompactWidth, kTallBar);
  // Layout 9 is kind 4, downward, here with no rows at all.
  empty.preview = LauncherPreview{120, 0, 9, 0, {}};
  check("preview-empty", empty, kCompactWidth, kTallBar);

  auto tool = state_for(WorkspaceMode::files, ShellPresentation::Workspace, kExpandedWidth, kExpandedHeight);
  tool.surface = AuxiliarySurface{AuxiliarySurface::Kind::Builtin, BuiltinTool::Diagnose};
  tool.notice = "Diagnose could not reach the service.";
  check("surface-diagnose", tool, kExpandedWidth, kExpandedHeight);
  auto colors = state_for(WorkspaceMode::files, ShellPresentation::Workspace, kExpandedWidth, kExpandedHeight);
  // `tool` keeps its default, which counts only for the Builtin kind.
  colors.surface = AuxiliarySurface{AuxiliarySurface::Kind::Colors};
  check("surface-colors", colors, kExpandedWidth, kExpandedHeight);

  for (auto [name, appearance] : {std::pair{"light", theme::Appearance{false, 0}}, std::pair{"olive", theme::Appearance{true, 2}},
                                  std::pair{"terracotta", theme::Appearance{true, 3}}}) {
    auto s = state_for(WorkspaceMode::sources, ShellPresentation::Expanded, kExpandedWidth, kExpandedHeight);
    s.appearance = appearance;
    s.notice = "Saved.";
    check(std::string("palette-") + name, s, kExpandedWidth, kExpandedHeight);
  }
  auto notes = state_for(WorkspaceMode::notes, ShellPresentation::Expanded, kExpandedWidth, kExpandedHeight);
  // The values go by position, and swapped flags would still compile. After slot 0 and 14
  // December, 13:05, the true ones are `live`, `has_text`, `has_audio` and `cleanup_pending`; 187
  // seconds are 3 minutes 7.
  notes.capture = CaptureRibbonState{0, {12, 14, 13, 5}, false, true, true, true, false, false, false, true, false, 187,
                                     std::string("Memo saved")};
  check("notes-capture", notes, kExpandedWidth, kExpandedHeight);
  shape::set_current_family(ShapeFamily::squared);
  check("squared-web", state_for(WorkspaceMode::web, ShellPresentation::Expanded, kExpandedWidth, kExpandedHeight), kExpandedWidth,
        kExpandedHeight);
  // Without this, pictures drawn later in the same process would come out squared.
  shape::set_current_family(ShapeFamily::rounded);
}

}  // namespace view_screenshot_test
}  // namespace
}  // namespace halvo::workspace_view
