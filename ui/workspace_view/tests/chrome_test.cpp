// The rules of the workspace view that decide what is drawn: the content gate, the window
// controls, selected and disabled controls, the tray label, the preview height, the shell
// rectangles and the tinted icons.

#include <gtest/gtest.h>

#include <functional>

#include "domain/state/shell_geometry.h"
#include "glaze/image/image_decoding.h"
#include "glaze/window/color.h"
#include "ui/workspace_view/chrome.h"
#include "ui/workspace_view/icon_data.h"
#include "ui/workspace_view/icons.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace_view {
namespace {
namespace chrome_test {

// Builds a state that passes the content gate: the committed pair matches the state's own mode and
// presentation, and the 516 by 316 viewport is the 500 by 300 target plus the margin of 8 on both
// sides. Tests start from it and break one condition at a time. The committed pair holds the
// presentation first, the reverse of this function's parameters.
ViewState fitted(WorkspaceMode mode, ShellPresentation presentation) {
  ViewState s;
  s.mode = mode;
  s.presentation = presentation;
  s.viewport_width = 516;
  s.viewport_height = 316;
  s.margin = 8;
  s.geometry.committed = std::pair{presentation, mode};
  s.geometry.target_width = 500;
  s.geometry.target_height = 300;
  return s;
}

TEST(ContentGate, FitsOnlyTheCommittedPairWithinOnePixel) {
  auto s = fitted(WorkspaceMode::files, ShellPresentation::Expanded);
  EXPECT_TRUE(content_fits(s, 516, 316));
  EXPECT_TRUE(content_fits(s, 515, 315));   // one pixel short still fits
  EXPECT_FALSE(content_fits(s, 514, 316));  // two do not
  // A NaN size has to be refused explicitly or by the way the check is phrased: ordered
  // comparisons with NaN are false, so a test for "too small" alone would let it through.
  EXPECT_FALSE(content_fits(s, std::nan(""), 316));
  // The size still matches here, so the refusal comes from the committed presentation alone.
  s.geometry.committed = std::pair{ShellPresentation::CommandBar, WorkspaceMode::files};
  EXPECT_FALSE(content_fits(s, 516, 316));
  // With nothing committed, no size is enough, not even 2000 by 2000.
  s.geometry.committed.reset();
  EXPECT_FALSE(content_fits(s, 2000, 2000));
  // A negative target counts as 0.
  s.geometry.committed = std::pair{ShellPresentation::Expanded, WorkspaceMode::files};
  s.geometry.target_width = -5;
  s.geometry.target_height = -5;
  // The margin is still 8 on both sides, yet a 0 by 0 viewport fits, so margins alone do not
  // demand any space when the target is empty.
  EXPECT_TRUE(content_fits(s, 0, 0));
}

// One state is changed step by step, so each expectation also depends on the fields set above it.
TEST(WindowControls, KindAndZoomFollowPresentationSurfaceAndCompositor) {
  ViewState s;
  s.presentation = ShellPresentation::CommandBar;
  EXPECT_EQ(controls_kind(s), ControlsKind::None);
  s.presentation = ShellPresentation::Results;
  EXPECT_EQ(controls_kind(s), ControlsKind::None);
  // The presentation is still Results, which gave None a moment ago, so the surface alone brings
  // the Tool controls.
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::Colors};
  EXPECT_EQ(controls_kind(s), ControlsKind::Tool);
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::MultiTool};
  EXPECT_EQ(controls_kind(s), ControlsKind::Tool);
  // An open surface is not enough by itself; its kind decides.
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::Calculator};
  EXPECT_EQ(controls_kind(s), ControlsKind::None);
  // The surface is cleared first so that Full can only come from the Workspace presentation.
  s.surface.reset();
  s.presentation = ShellPresentation::Workspace;
  EXPECT_EQ(controls_kind(s), ControlsKind::Full);

  // The label names the size that a press leads to, not the present one: a state that is not tall
  // offers "Tall workspace", and a tall one offers "Work size".
  EXPECT_EQ(zoom_control(s).verb, "size");
  EXPECT_EQ(zoom_control(s).label, "Tall workspace");
  s.tall = true;
  EXPECT_EQ(zoom_control(s).label, "Work size");
  // The state is still tall, so this also shows that compositor placement takes precedence over
  // the tall and work sizes.
  s.compositor_placement = true;
  EXPECT_EQ(zoom_control(s).verb, "fullsize");
  EXPECT_EQ(zoom_control(s).label, "Fill compositor split pane");
  // Placement stays set while the hold is added, so the hold is checked last and wins over the
  // fill verb.
  s.compositor_holds = true;
  EXPECT_EQ(zoom_control(s).verb, "restore-presentation");
  EXPECT_EQ(zoom_control(s).label, "Restore previous presentation");
}

TEST(WindowDescription, SurfaceTitlesAndExportNames) {
  ViewState s;
  // The mode's title is used only while no surface is open. It stays set below, so each later
  // description shows the surface taking its place.
  s.titles[WorkspaceMode::web] = "Browser";
  s.mode = WorkspaceMode::web;
  EXPECT_EQ(window_description(s), "Browser");
  // The trailing 2 selects the page within the tool: the export name nests it as Passwords, while
  // a tool given no page, such as SystemCheck below, exports its name alone.
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::Builtin, BuiltinTool::AccountLibrary, 2};
  EXPECT_EQ(window_description(s), "Password Manager");
  EXPECT_EQ(surface_export_name(*s.surface), "Builtin(AccountLibrary(Passwords))");
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::Builtin, BuiltinTool::SystemCheck};
  EXPECT_EQ(window_description(s), "System");
  EXPECT_EQ(surface_export_name(*s.surface), "Builtin(SystemCheck)");
  s.surface = AuxiliarySurface{AuxiliarySurface::Kind::NativeCommands};
  EXPECT_EQ(window_description(s), "Commands");
  EXPECT_FALSE(builtin_owns_panel(BuiltinTool::PluginBuilder));
  EXPECT_TRUE(builtin_owns_panel(BuiltinTool::Visra));
}

// The answer has three values: true or false where selection applies to the control, and no value
// where it does not. Returning false for the last case would present a plain control as an
// unselected one.
TEST(ChromeControls, SelectedAndDisabledStates) {
  ViewState s;
  EXPECT_EQ(control_selected(s, "launcher.preview.item.3"), std::nullopt);  // no preview: not applicable
  s.preview = LauncherPreview{};
  s.preview->selected = 3;
  EXPECT_EQ(control_selected(s, "launcher.preview.item.3"), true);
  EXPECT_EQ(control_selected(s, "launcher.preview.item.2"), false);
  // A suffix that is not a number names no item, so the answer is no value and not false, even
  // with a preview present.
  EXPECT_EQ(control_selected(s, "launcher.preview.item.x"), std::nullopt);
  EXPECT_EQ(control_selected(s, "workspace.mode-pod.chat"), std::nullopt);  // chooser closed
  s.choose_mode = true;
  s.chooser_highlight = WorkspaceMode::chat;
  EXPECT_EQ(control_selected(s, "workspace.mode-pod.chat"), true);
  EXPECT_EQ(control_selected(s, "workspace.mode-pod.web"), false);
  // An unknown mode name gets no value even while the chooser is open.
  EXPECT_EQ(control_selected(s, "workspace.mode-pod.nothing"), std::nullopt);

  ViewHooks hooks;
  EXPECT_FALSE(control_disabled(s, hooks, "chat-expand"));
  s.chat_dictation_active = true;
  EXPECT_TRUE(control_disabled(s, hooks, "chat-expand"));
  // Dictation is still active here, so it disables the chat control without touching the quicklink
  // one. That one depends on a flag in the hooks, not in the view state.
  EXPECT_FALSE(control_disabled(s, hooks, "quicklink:submit:4"));
  hooks.quicklink_awaiting = true;
  EXPECT_TRUE(control_disabled(s, hooks, "quicklink:submit:4"));
}

// Tells apart three kinds of answer: a key left for others, a key taken without effect, and a key
// taken that selects or runs a row. Keys on a stale or loading list are still taken, while a
// different mode, surface or presentation lets them pass.
TEST(WebRows, ResultKeysSelectOnlyNeighboursOfTheSameSettledResults) {
  ViewState s;
  s.mode = WorkspaceMode::web;
  s.presentation = ShellPresentation::Workspace;
  s.web.shown = true;
  s.web.rows = {"a", "b", "c"};
  s.web.identity[0] = 7;
  auto same = s.web.identity;
  auto other = same;
  // Only the last of the 16 bytes differs, so a comparison that stopped early would take stale
  // results for the current ones.
  other[15] = 1;
  const WebKeyOutcome ignored{};
  const WebKeyOutcome consumed{true, std::nullopt, false};
  auto to = [](std::size_t n) { return WebKeyOutcome{true, n, false}; };
  struct Case {
    const char* what;
    std::function<void(ViewState&)> change;
    std::size_t row;
    // Points at the local arrays above, which outlive the table.
    const std::array<std::uint8_t, 16>* identity;
    const char* key;
    WebKeyOutcome outcome;
  };
  // With three rows the indices run from 0 to 2. The two ends answer differently: down on row 2 is
  // taken with no row given, while up on row 0 names row 0 again. Both leave the selection where
  // it was.
  const std::vector<Case> cases = {
      {"down", [](ViewState&) {}, 0, &same, "down", to(1)},
      {"up", [](ViewState&) {}, 2, &same, "up", to(1)},
      {"down on the last keeps the last", [](ViewState&) {}, 2, &same, "down", consumed},
      {"up on the first keeps the first", [](ViewState&) {}, 0, &same, "up", to(0)},
      {"a stale row changes nothing", [](ViewState&) {}, 0, &other, "down", consumed},
      {"while results load", [](ViewState& v) { v.web.searching = true; }, 0, &same, "down", consumed},
      {"results hidden", [](ViewState& v) { v.web.shown = false; }, 0, &same, "down", consumed},
      {"enter runs the row", [](ViewState&) {}, 1, &same, "enter", WebKeyOutcome{true, std::nullopt, true}},
      {"space runs the row", [](ViewState&) {}, 1, &same, "space", WebKeyOutcome{true, std::nullopt, true}},
      {"other keys pass", [](ViewState&) {}, 1, &same, "left", ignored},
      {"compact presentation", [](ViewState& v) { v.presentation = ShellPresentation::CommandBar; }, 0, &same, "down", ignored},
      {"another mode", [](ViewState& v) { v.mode = WorkspaceMode::chat; }, 0, &same, "down", ignored},
      {"a surface open", [](ViewState& v) { v.surface = AuxiliarySurface{AuxiliarySurface::Kind::Colors}; }, 0, &same,
       "down", ignored},
      {"the chooser open", [](ViewState& v) { v.choose_mode = true; }, 0, &same, "enter", ignored},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so one case's change cannot leak into the next.
    ViewState state = s;
    c.change(state);
    EXPECT_EQ(web_result_key(state, c.row, *c.identity, c.key), c.outcome) << c.what;
  }
  // Set on the shared state itself, which is fine only because the table has already run. The same
  // key on row 0 would otherwise select row 1.
  s.quitting = true;
  EXPECT_EQ(web_result_key(s, 0, same, "down"), ignored) << "while quitting";
}

TEST(ChromeControls, TrayLabelsAndMusicStatus) {
  EXPECT_EQ(tray_label("Terminal", std::string("Terminal producer ready")), "Open Terminal tray. Terminal producer ready");
  EXPECT_EQ(tray_label("Search", std::nullopt), "Open Search tray");
  // A long title is cut to 80 characters, not counting the prefix.
  EXPECT_EQ(music_tray_status(std::string(200, 'a')), "Playing · " + std::string(80, 'a'));
  // The last two bytes are U+0085 in UTF-8, a control character like the others. Once they are
  // dropped no title is left, so the text falls back to the one without a name.
  EXPECT_EQ(music_tray_status("\x01\x02\x7f\xc2\x85"), "Music playing");
  // The newline is removed and not turned into a space, which joins "So" and "ng". Spaces must be
  // trimmed after control characters are dropped: trimming first would leave the space that stands
  // before U+009F at the end.
  EXPECT_EQ(music_tray_status("  So\nng \xc2\x9f "), "Playing · Song");
  // When both flags are set the first one wins.
  EXPECT_EQ(dictation_label(true, true), "Preparing dictation");
  EXPECT_EQ(dictation_label(false, true), "Stop dictation");
  EXPECT_EQ(dictation_label(false, false), "Dictate a message");
}

TEST(Launcher, PreviewHeightAndListTitles) {
  // The three results agree with a limit of the second argument less 104: 150 leaves 46, 100 would
  // leave -4 and gives 0, and 600 leaves 496, so the first argument of 20 is returned whole.
  EXPECT_EQ(launcher_preview_height(300, 150), 46);
  EXPECT_EQ(launcher_preview_height(300, 100), 0);
  EXPECT_EQ(launcher_preview_height(20, 600), 20);
  EXPECT_EQ(launcher_list_title(9), "Recent songs");
  EXPECT_EQ(launcher_list_title(0), "Recent applications");
  EXPECT_EQ(launcher_list_title(12), std::nullopt);
}

TEST(ShellFrame, SidebarAndFooterRectangles) {
  auto s = fitted(WorkspaceMode::sources, ShellPresentation::Expanded);
  auto r = shell_rects(s);
  EXPECT_GT(r.sidebar.width, 0);
  EXPECT_GT(r.footer.height, 0);
  s.sidebar_shown = false;
  EXPECT_EQ(shell_rects(s).sidebar.width, 0);
  // Only the footer is checked here; the sidebar is still hidden from the step above.
  s.mode = WorkspaceMode::plugins;
  EXPECT_EQ(shell_rects(s).footer.height, 0);  // plugins never shows the bottom band
  s.mode = WorkspaceMode::files;
  s.search_document = true;
  // Turned back on so that the zero width below can only come from the search document.
  s.sidebar_shown = true;
  EXPECT_EQ(shell_rects(s).sidebar.width, 0);  // a shown document has no shell sidebar
  s.document_shown = true;
  EXPECT_EQ(menu_label(s), "Document settings");
  // The search document flag is still set, so the menu label follows document_shown alone.
  s.document_shown = false;
  EXPECT_EQ(menu_label(s), "Collapse workspace");
}

TEST(Icons, TintAndCache) {
  // The red of 1.2 is out of range and is clamped to 1 before packing; without that it would
  // overflow its byte. The order is red, green, blue, alpha, with alpha in the lowest byte.
  EXPECT_EQ(icons::pack_colour(glaze::to_hsla(glaze::Rgba{1.2f, 0, 0, 1})), 0xff0000ffu);
  // The packed colour splits into #112233 and an alpha of 0x80, and 128 / 255 is written as 0.502.
  // Every currentColor in the text is replaced, not just the first.
  const std::string tinted = icons::tinted_svg(R"(<svg stroke="currentColor"><path stroke="currentColor"/></svg>)", 0x11223380);
  EXPECT_EQ(tinted, R"(<svg stroke="#112233" stroke-opacity="0.502"><path stroke="#112233" stroke-opacity="0.502"/></svg>)");
  EXPECT_TRUE(icons::has("x"));
  // Names match exactly: case counts and spaces are not trimmed.
  EXPECT_FALSE(icons::has("X"));
  EXPECT_FALSE(icons::has("x "));
  // An unknown name draws the three dots, not nothing.
  auto fallback = icons::image("no-such-icon", theme::text(true));
  std::string bytes(fallback->bytes.begin(), fallback->bytes.end());
  EXPECT_NE(bytes.find("circle"), std::string::npos);
  // Counted after the fallback image was made, so only the copies below add to it. The expected
  // growth of two also needs "copy" in these two colours not to have been cached earlier in the
  // process.
  const auto before = icons::cached_images();
  auto opaque = icons::image("copy", glaze::to_hsla(glaze::Rgba{1, 0, 0, 1}));
  auto again = icons::image("copy", glaze::to_hsla(glaze::Rgba{1, 0, 0, 1}));
  auto faint = icons::image("copy", glaze::to_hsla(glaze::Rgba{1, 0, 0, 0.5f}));
  // The same name and colour must return the very same image, while a change of alpha alone makes
  // another one.
  EXPECT_EQ(opaque, again);
  EXPECT_NE(opaque, faint);
  EXPECT_EQ(icons::cached_images(), before + 2);
  // The identity is the framework's, from the tinted bytes.
  EXPECT_EQ(opaque->id, glaze::image_id(opaque->bytes));
  EXPECT_NE(opaque->id, faint->id);
  for (const auto& icon : icons::data::kIcons) {
    std::string_view svg = icon.svg;
    EXPECT_TRUE(svg.starts_with("<!-- @license")) << icon.name;
    // Tinting works by replacing this attribute, so an icon without it would ignore the requested
    // colour.
    EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string_view::npos) << icon.name;
  }
}

// The Symbols categories' icons are drawings of their own, not the fallback's three dots:
// each is found by its name, takes the tint and draws ink where librsvg renders it. The icon
// set's own names stay its 33: a category name there draws the fallback.
TEST(Icons, CategoryIconsDrawTheirOwnShapes) {
  const auto fallback = icons::image("no-such-icon", theme::text(true));
  for (const auto& icon : icons::data::kCategoryIcons) {
    EXPECT_TRUE(icons::has_category(icon.name)) << icon.name;
    EXPECT_FALSE(icons::has(icon.name)) << icon.name;
    // The tint is the one used for the fallback, so equal bytes mean that the same drawing was
    // chosen.
    EXPECT_EQ(icons::image(icon.name, theme::text(true))->bytes, fallback->bytes) << icon.name;
    auto tinted = icons::category_image(icon.name, glaze::to_hsla(glaze::Rgba{0, 0, 0, 1}));
    EXPECT_NE(tinted->bytes, fallback->bytes) << icon.name;
    const std::string text(tinted->bytes.begin(), tinted->bytes.end());
    EXPECT_NE(text.find("stroke=\"#000000\" stroke-opacity=\"1.000\""), std::string::npos) << icon.name;
    auto pixmap = glaze::SvgRenderer::render_pixmap(tinted->bytes, glaze::SvgWidth{24});
    // Stops the test on failure because the pixmap is dereferenced below.
    ASSERT_TRUE(pixmap) << icon.name << ": " << pixmap.error().message;
    std::size_t inked = 0;
    // Starts at byte 3 and steps by 4 to read only the alpha of each RGBA pixel, counting those
    // more than half opaque. The tint is black, so the colour bytes could not tell ink from an
    // empty background.
    for (std::size_t i = 3; i < pixmap->rgba.size(); i += 4) inked += pixmap->rgba[i] > 128;
    EXPECT_GT(inked, 20u) << icon.name;
  }
}

TEST(Theme, ShapeFamilyChangesFrameRadii) {
  // The family is set for the whole process and not in the state, so it carries over to later
  // tests; this one ends on rounded.
  shape::set_current_family(ShapeFamily::squared);
  ViewState s;
  EXPECT_EQ(panel_corner_radius(s), 2.0f);
  s.window_radius = 4.0f;
  // A window radius of its own changes the squared panel radius from 2 to 0.
  EXPECT_EQ(panel_corner_radius(s), 0.0f);
  shape::set_current_family(ShapeFamily::rounded);
  // Cleared so that the 17 comes from the rounded family with no window radius.
  s.window_radius.reset();
  EXPECT_EQ(panel_corner_radius(s), 17.0f);
}

}  // namespace chrome_test
}  // namespace
}  // namespace halvo::workspace_view

#include "ui/workspace_view/contour_failure.h"

namespace halvo::workspace_view {
namespace {
namespace chrome_test {

// The pending record and the scene's failure are kept separately: pending messages always update
// the record here, but reach the scene only while it holds no real failure.
TEST(ContourFailure, KeepsTheFirstRealFailureAndRecordsPendingOnes) {
  auto scene = std::make_shared<semantic::SemanticScene>(semantic::WindowIdentity{1, 1});
  PendingContourRecord pending;
  report_contour_failure(scene, pending, std::string(kContourPreparationPending));
  EXPECT_EQ(pending.changes, 1u);
  ASSERT_TRUE(scene->failure());
  EXPECT_TRUE(scene->failure()->is_pending());
  report_contour_failure(scene, pending, "invalid contour");  // replaces the pending status
  EXPECT_EQ(scene->failure()->message, "invalid contour");
  report_contour_failure(scene, pending, "another failure");  // a real failure is kept
  EXPECT_EQ(scene->failure()->message, "invalid contour");
  // The added window prefix and frame number do not stop this from counting as pending. The change
  // count goes from 1 to 2, which also shows that the two real failures between did not touch the
  // record.
  report_contour_failure(scene, pending, "window: contour preparation pending (frame 3)");
  EXPECT_EQ(pending.text, "window: contour preparation pending (frame 3)");
  EXPECT_EQ(pending.changes, 2u);
  EXPECT_EQ(scene->failure()->message, "invalid contour");
}

}  // namespace chrome_test
}  // namespace
}  // namespace halvo::workspace_view

#include "ui/workspace_view/capture_ribbon.h"

namespace halvo::workspace_view {
namespace {
namespace chrome_test {

TEST(CaptureRibbon, TitleAndDurationTexts) {
  // The fields are month, day, hour and minute on a 24-hour clock: hour 13 becomes 1 PM and minute
  // 5 is padded to 05.
  EXPECT_EQ(capture_title({12, 14, 13, 5}), "December 14, 1:05 PM");
  // Hour 0 is shown as 12 AM, and hour 12 below stays 12 but is PM; a plain remainder by 12 would
  // print 0 for both.
  EXPECT_EQ(capture_title({1, 2, 0, 0}), "January 2, 12:00 AM");
  EXPECT_EQ(capture_title({6, 30, 12, 59}), "June 30, 12:59 PM");
  EXPECT_EQ(capture_duration(59), "00:59/10:00");
  // 187 seconds is 3 times 60 plus 7.
  EXPECT_EQ(capture_duration(187), "03:07/10:00");
  EXPECT_EQ(capture_duration(600), "10:00/10:00");
  // Minutes are neither capped at the 10:00 limit nor carried into hours: 6000 / 60 gives 100.
  EXPECT_EQ(capture_duration(6000), "100:00/10:00");
}

TEST(CaptureRibbon, TheTitleIsMediumAndTheDurationSetInFixedWidthDigits) {
  const auto colour = glaze::to_hsla(glaze::rgb(0x808080));
  auto title = capture_title_line("December 14, 1:05 PM", colour);
  EXPECT_EQ(title.base_style().text_style().font_weight, glaze::FontWeight(500));
  auto duration = capture_duration_line(187, colour);
  // The family is optional and is dereferenced on the next line, so a missing one must stop the
  // test here.
  ASSERT_TRUE(duration.base_style().text_style().font_family);
  EXPECT_EQ(duration.base_style().text_style().font_family->to_string(), "Geist Mono");
}

}  // namespace chrome_test
}  // namespace
}  // namespace halvo::workspace_view

#include <algorithm>
#include <set>

#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"
#include "ui/source_shapes/source_contour_cache.h"

namespace halvo::workspace_view {
namespace {
namespace chrome_test {

// The window frame's content card on a window contour, in a window with or without the
// framework's contour service: painted under its outline, or, where the contour cannot be
// pushed, as its rounded box, with the failure as the semantic scene's status.
class ContentCardTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Installs the frame candidates factory before opening the window, then renders a fitted Files
  // state through frame_window. Each call opens another window but reports into the same scene, so
  // a failure from one call is still there in the next.
  void show(bool contour_service) {
    auto contours = std::make_shared<glaze::contour::WindowContours>();
    if (contour_service)
      glaze::set_frame_candidates_factory([contours](glaze::Window& window) -> std::unique_ptr<glaze::FrameCandidates> {
        const auto& id = window.handle.window_id;
        return std::make_unique<glaze::ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index}, contours);
      });
    open([this](glaze::Window&, glaze::App&) {
      const ViewState state = fitted(WorkspaceMode::files, ShellPresentation::Expanded);
      ViewHooks hooks;
      hooks.contours = std::make_shared<shapes::SourceContourCache>();
      hooks.contour_failed = contour_failure_reporter(scene);
      return frame_window(state, hooks, root_box(state));
    });
    // The factory is global, so it is cleared once the window is open; otherwise a later call
    // without the service would still be given one.
    glaze::set_frame_candidates_factory(nullptr);
  }
  std::vector<glaze::scene::Quad> quads() {
    return update_window([](glaze::Window& w, glaze::App&) { return w.rendered_frame().scene.quads; });
  }
  semantic::SemanticSceneHandle scene = std::make_shared<semantic::SemanticScene>(semantic::WindowIdentity{1, 1});
};

TEST_F(ContentCardTest, IsPaintedOnTheWindowContourOrReportsWhyNot) {
  // Set explicitly because the family is global and another test may have left it squared; the
  // radius checked at the end depends on it.
  shape::set_current_family(ShapeFamily::rounded);
  show(/*contour_service=*/true);
  EXPECT_FALSE(scene->failure());
  const auto painted = quads();
  ASSERT_FALSE(painted.empty());
  // The fill's edges and the outline's strips are drawn under contours: the card's and the
  // outline band's.
  std::set<std::uint32_t> chains;
  // A reference of 0 means that no contour applies. The set folds the many quads that share a
  // contour into one entry.
  for (const auto& q : painted)
    if (q.contour_reference != 0) chains.insert(q.contour_reference);
  EXPECT_EQ(chains.size(), 2u);

  // This run has to come second: the scene keeps a real failure, so the clean check above could
  // not pass after it.
  show(/*contour_service=*/false);
  ASSERT_TRUE(scene->failure());
  EXPECT_EQ(scene->failure()->message, glaze::kNoWindowContourService);
  // The card is drawn as its rounded box instead, so the window's content still shows.
  const auto boxed = quads();
  ASSERT_FALSE(boxed.empty());
  for (const auto& q : boxed) EXPECT_EQ(q.contour_reference, 0u);
  EXPECT_TRUE(std::any_of(boxed.begin(), boxed.end(), [](const auto& q) { return q.corner_radii.top_left == 10; }))
      << "the files card's rounded box";
}

}  // namespace chrome_test
}  // namespace
}  // namespace halvo::workspace_view
