// The colours panel in a headless window: the grid's columns from its measured width, the
// stamped select and copy actions with their refusals, and a copy that counts only when the
// clipboard reads back the copied text.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"
#include "ui/colors/colors_panel.h"

namespace halvo::colors {
namespace {

using glaze::App;
using PCx = glaze::Context<ColorsPanel>;

TEST(ColorsGrid, ColumnsFollowTheWidth) {
  struct Case {
    float width;
    std::size_t columns;
    float swatch;
  };
  // At 95 the quotient 103 / 104 rounds down to 0 and is raised to one column as wide as the grid.
  // At 200, 208 / 104 gives exactly 2 columns of (200 - 8) / 2 = 96. The pair 304 and 303 sits on
  // both sides of the step to three columns, and 0 meets both lower limits.
  for (const Case& c : {Case{95, 1, 95}, Case{200, 2, 96}, Case{304, 3, 96}, Case{303, 2, 147.5f}, Case{0, 1, 1}})
  {
    const auto grid = grid_columns(c.width);
    EXPECT_EQ(grid.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(grid.swatch_width, c.swatch) << c.width;
  }
}

class ColorsPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 public:
  // Runs f inside an update of the panel and passes its result back, so tests read and change the
  // fields with a valid context.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return with([&](App& app) { return panel->update(app, [&](ColorsPanel& p, PCx& cx) { return f(p, cx); }); });
  }
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    // No semantic scene is passed, so these tests draw the controls without their semantic
    // wrapper.
    panel = with([](App& app) { return new_colors_panel(app); });
    // The window's root, as the workspace's: its key context, and its back step for Escape.
    open([this](glaze::Window&, App&) {
      return glaze::into_any_element(glaze::div().size_full().key_context("Halvo").on_action<actions::workspace::Collapse>(
          [this](const actions::workspace::Collapse&, glaze::Window&, App&) { ++window_backs; }).child(*panel));
    }, 1, {640, 600});
    settle();
  }
  // One round runs the queued work, marks the windows for redraw and draws a frame. A second is
  // needed because drawing can queue work itself: the grid's width is stored after the frame that
  // measured it, and only a later frame is laid out with it.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      platform->dispatcher()->run_until_parked();
      with([](App& app) { app.refresh_windows(); });
      native->simulate_frame_request();
    }
  }
  // Returns an empty string on success and the refusal's sentence otherwise, so both outcomes
  // compare against plain text.
  std::string act(std::string action) {
    auto done = on_panel([&](ColorsPanel& p, PCx& cx) { return p.handle_named_action(action, cx); });
    return done ? std::string() : done.error().message;
  }
  // An empty clipboard and an item without text both come back as nullopt.
  std::optional<std::string> clipboard() {
    return with([](App& app) {
      auto held = app.platform().read_from_clipboard();
      return held ? held->text() : std::nullopt;
    });
  }
  std::uint64_t revision() {
    return on_panel([](ColorsPanel& p, PCx&) { return p.results_revision; });
  }

  std::optional<glaze::Entity<ColorsPanel>> panel;
  // Counts the Collapse actions that got past the panel to the window's root.
  int window_backs = 0;
};

TEST_F(ColorsPanelTest, EscapeWithTheCopyMenuOpenClosesOnlyTheMenu) {
  // With the real bindings loaded, Escape arrives as the Collapse action, so the test goes through
  // the panel's action handler and not just its key listener.
  with([](App& app) { app.bind_keys(actions::halvo_key_group().bindings); });
  native->simulate_active(true);
  // Focus is in the search field, where a user would be typing; the keys must still reach the
  // panel around it.
  update_window([&](glaze::Window& w, App& app) { w.focus(panel->read(app).field().read(app).focus_handle().id()); });
  settle();
  const auto press = [&](std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    settle();
  };
  const auto open_menu = [&] { return on_panel([](ColorsPanel& p, PCx&) { return p.format_row_open; }); };
  glaze::Modifiers platform_key;
  platform_key.platform = true;
  press("k", platform_key);
  ASSERT_TRUE(open_menu());
  press("escape");
  EXPECT_FALSE(open_menu());
  EXPECT_EQ(window_backs, 0) << "the viewer stays open";
  press("escape");
  EXPECT_EQ(window_backs, 1) << "with the menu closed Escape reaches the window's back step";
}

TEST_F(ColorsPanelTest, TheGridIsMeasuredAndOnlyAChangeOverHalfAPixelCounts) {
  // The root's padding of 16 on the left and right leaves 640 - 32 = 608 for the grid.
  const float measured = on_panel([](ColorsPanel& p, PCx&) { return p.grid_width; });
  EXPECT_NEAR(measured, 640 - 32, 1) << "the window's width less the padding";
  // The refused width is not stored, so the next call is still compared with the original
  // measurement: 0.4 is within the tolerance and 0.6 is over it.
  EXPECT_FALSE(on_panel([&](ColorsPanel& p, PCx& cx) { return p.measured_grid(measured + 0.4f, cx); }));
  EXPECT_TRUE(on_panel([&](ColorsPanel& p, PCx& cx) { return p.measured_grid(measured + 0.6f, cx); }));
}

TEST_F(ColorsPanelTest, SelectingCopiesHexAndTheFormatRowCopiesTheSelection) {
  on_panel([](ColorsPanel& p, PCx& cx) { p.search("#ff0000 on #000000", cx); });
  const auto r = revision();
  const auto swatch = on_panel([](ColorsPanel& p, PCx&) { return p.results.at(0); });
  // Pure red has a relative luminance of 0.2126, so on black the contrast is (0.2126 + 0.05) /
  // 0.05, about 5.25. That is above the 4.5 needed for AA and below the 7 needed for AAA.
  EXPECT_EQ(swatch_label(swatch, "#000000"),
            "Selected, #FF0000. 5.25:1 contrast on #000000; passes AA for normal text. Copy HEX.");

  EXPECT_EQ(act(fmt::format("copy:{}:0:hex", r)), kSelectionChanged) << "nothing selected yet";
  EXPECT_EQ(act(fmt::format("select:{}:0:hex", r)), "");
  EXPECT_EQ(clipboard(), "#FF0000");
  EXPECT_EQ(on_panel([](ColorsPanel& p, PCx&) { return p.copied; }), "#FF0000");
  on_panel([](ColorsPanel& p, PCx& cx) { p.toggle_format_row(cx); });
  EXPECT_EQ(act(fmt::format("copy:{}:0:rgb", r)), "");
  EXPECT_EQ(clipboard(), "rgb(255, 0, 0)");
  // The row was opened just before the copy, so finding it closed shows that the successful copy
  // did it.
  EXPECT_FALSE(on_panel([](ColorsPanel& p, PCx&) { return p.format_row_open; })) << "a copy closes the row";
  EXPECT_EQ(act(fmt::format("copy:{}:0:name", r)), "");
  EXPECT_EQ(clipboard(), "Selected");

  struct Case {
    std::string action;
    std::string_view refusal;
  };
  // The cases stop at different checks. Index 1 differs from the selected 0 and is refused before
  // its range matters, "cmyk" gets as far as the format, and "Copy" fails because verbs are
  // case-sensitive. The last is valid except for its revision.
  for (const Case& c : {Case{fmt::format("copy:{}:1:hex", r), kSelectionChanged},
                        Case{fmt::format("copy:{}:0:cmyk", r), kFormatUnavailable},
                        Case{fmt::format("select:{}:0:rgb", r), kActionUnavailable},
                        Case{fmt::format("paste:{}:0:hex", r), kActionUnavailable},
                        Case{fmt::format("select:{}:0", r), kActionUnavailable},
                        Case{fmt::format("select:{}:400:hex", r), kNotOnPage},
                        Case{fmt::format("select:{}:x:hex", r), kActionUnavailable},
                        Case{fmt::format("Copy:{}:0:hex", r), kActionUnavailable},
                        Case{fmt::format("copy:{}:0:hex:more", r), kActionUnavailable},
                        Case{fmt::format("select:{}:0:hex", r + 1), kResultsChanged}})
    EXPECT_EQ(act(c.action), c.refusal) << c.action;
  EXPECT_FALSE(on_panel([](ColorsPanel& p, PCx&) { return p.error; })) << "a refusal leaves the panel as it was";
  EXPECT_EQ(on_panel([](ColorsPanel& p, PCx&) { return p.selection; }), std::optional<std::size_t>(0));

  // A new query replaces the results: the controls drawn before are stale.
  on_panel([](ColorsPanel& p, PCx& cx) { p.search("blue", cx); });
  EXPECT_GT(revision(), r);
  // Index 0 is the same as in the select that worked earlier; the old revision alone causes the
  // refusal.
  EXPECT_EQ(act(fmt::format("select:{}:0:hex", r)), kResultsChanged);
}

TEST_F(ColorsPanelTest, ACopyThatAnotherOwnerRewritesIsNotReportedAsCopied) {
  // This owner replaces whatever is written, so the read back finds text but not the hex value.
  platform->clipboard_owner = [](glaze::ClipboardItem) {
    glaze::ClipboardItem other;
    other.entries.push_back(glaze::ClipboardString{"rewritten", std::nullopt});
    return std::optional<glaze::ClipboardItem>(std::move(other));
  };
  EXPECT_EQ(act(fmt::format("select:{}:0:hex", revision())), kNotCopied);
  EXPECT_FALSE(on_panel([](ColorsPanel& p, PCx&) { return p.copied; }));
  // The selection was empty before the attempt and must stay so, since it is set after a verified
  // copy.
  EXPECT_FALSE(on_panel([](ColorsPanel& p, PCx&) { return p.selection; }));
  EXPECT_EQ(on_panel([](ColorsPanel& p, PCx&) { return p.error; }), std::optional<std::string>(kNotCopied));
}

}  // namespace
}  // namespace halvo::colors
