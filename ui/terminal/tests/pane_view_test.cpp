// The pane view on the framework's test platform: the grid measures itself in prepaint.

#include <gtest/gtest.h>

#include "glaze/keymap/keymap.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/input/text_input.h"
#include "ui/semantic/semantic_id.h"
#include "ui/terminal/pane_view.h"

namespace halvo::terminal {
namespace {
namespace pane_view_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

// Drives a TerminalPanel through a test window: a test creates the panel entity, opens a window
// whose root calls render_pane, and simulates a frame so that the grid is measured and drawn. The
// key and mouse tests then send input through native and read the panel's state, or that of the
// command field, back through with(). Window state such as focus and the dirty flag is reached
// through update_window(). show_focused does the set-up for key tests in a fixed order: live
// snapshot, open, focus, frame.
class PaneViewTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The pane with a live session in the window, its grid focused and drawn once.
  void show_focused(const glaze::Entity<TerminalPanel>& panel) {
    // The snapshot is default-made, without cells or modes. The callers need a live session "s1"
    // on the panel, not a screen to look at.
    with([&](App& app) {
      panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>&) {
        p.set_live_snapshot_for_test(std::make_shared<CaptureSnapshot>(), "s1");
      });
    });
    open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
    // The focus is set after open(), which creates the window it belongs to, and before the frame,
    // so that the grid is drawn focused by the time a caller sends its first key.
    update_window([&](Window& w, App& app) { w.focus(panel.read(app).grid_focus().id()); });
    native->simulate_frame_request();
  }
};

// No snapshot is set, so this also shows that the grid is measured while there is no session to
// draw. The size is read after the frame because it does not exist before prepaint has run.
TEST_F(PaneViewTest, TheGridIsMeasuredAndItsBoundsRecorded) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  // The closure holds the entity handle by value: the window belongs to the fixture and outlasts
  // the locals of the test body.
  open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
  with([](App& app) { app.refresh_windows(); });
  native->simulate_frame_request();
  const auto& p = with([&](App& app) -> const TerminalPanel& { return panel.read(app); });
  EXPECT_EQ(p.view_status(), std::nullopt);
  ASSERT_TRUE(p.grid_bounds().has_value());
  // measure_grid never gives fewer than one column, so a result of 1 could come from bounds with
  // almost no width. Only more than 1 shows that a real width was measured.
  EXPECT_GT(p.cols(), 1);
  EXPECT_NE(p.cols(), kInitialCols);  // 800 px wide: more than 80 monospace cells of 14 px
}

// A capture's metadata line is drawn on a line of its own between the header and the screen:
// the screen starts lower once a capture is shown.
TEST_F(PaneViewTest, TheCapturesMetadataLineTakesALineAboveTheScreen) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
  // Forces a redraw before reading the bounds. set_live_snapshot_for_test takes no context, so it
  // has no means of asking for a new frame, and without one the bounds of the previous layout
  // would be read again.
  const auto screen_top = [&] {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
    return with([&](App& app) { return panel.read(app).grid_bounds(); });
  };
  // The baseline, taken before there is a capture. Only the difference between the two positions
  // is checked, so the test does not depend on the height of the header or of the metadata line.
  const auto without = screen_top();
  ASSERT_TRUE(without);
  with([&](App& app) {
    panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>&) {
      p.set_live_snapshot_for_test(std::make_shared<CaptureSnapshot>(), "s1");
    });
  });
  // Checked before the positions are compared, so that a failure further down points to the layout
  // and not to a line that had no text to draw.
  EXPECT_FALSE(with([&](App& app) { return panel.read(app).metadata_line(); }).empty());
  const auto with_line = screen_top();
  ASSERT_TRUE(with_line);
  EXPECT_GT(with_line->origin.y, without->origin.y);
}

// An entity rather than a plain counter, because the subscription is made through a Context and
// its callback is handed this value to change.
struct EscapeCount {
  int doubles = 0;
};

// Covers the whole way of the key: the keymap turns Escape into a BareEscape action, the panel
// pairs two of them, and a single DoubleEscape event comes out. The events are counted, not the
// presses, so a break at any step leaves the count wrong.
TEST_F(PaneViewTest, TheEscapeBindingReachesTheScreenAndTwoAreTheGesture) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto keymap = std::make_shared<glaze::Keymap>();
  // The binding is limited to the "Terminal" key context, so it applies only while the focus lies
  // inside an element with that context. That is why the grid has to be focused and drawn before
  // the first press.
  keymap->append_bindings({glaze::KeyBinding::make("escape", std::make_unique<actions::terminal::BareEscape>(), "Terminal")});
  auto panel = with([&](App& app) {
    app.set_keymap(keymap);
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  auto counter = with([](App& app) { return app.new_entity<EscapeCount>([](Context<EscapeCount>&) { return EscapeCount{}; }); });
  auto subscription = with([&](App& app) {
    return counter.update(app, [&](EscapeCount&, Context<EscapeCount>& cx) {
      return cx.template subscribe<TerminalPanelEvent>(
          panel, [](EscapeCount& c, const glaze::Entity<TerminalPanel>&, const TerminalPanelEvent& e, Context<EscapeCount>&) {
            // The event is a variant, and the panel's other events may arrive here too; they are
            // passed over.
            if (std::holds_alternative<panel_event::DoubleEscape>(e)) ++c.doubles;
          });
    });
  });
  show_focused(panel);
  const auto escape = [&] { native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, "escape", std::nullopt}, false, 255}); };
  for (int i = 0; i < 2; ++i) escape();
  EXPECT_EQ(with([&](App& app) { return counter.read(app).doubles; }), 1);

  // The pane made inactive between two presses forgets the first: the second starts a new
  // gesture.
  escape();
  // Presses one and two gave one gesture. Press three opens a new one, the change to inactive
  // drops it, and press four opens another, so the count stays at 1. Had press three been
  // remembered, press four would have made it 2.
  with([&](App& app) {
    panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) { p.set_activity(false, false, cx); });
  });
  escape();
  EXPECT_EQ(with([&](App& app) { return counter.read(app).doubles; }), 1);
}

// A plain key for the program is sent from the key itself, so the window's typed-text step (and
// the frame it draws) never runs; a chord, or a key during a composition, is left to the window.
TEST_F(PaneViewTest, APlainKeyForTheProgramIsTakenWithoutAFrame) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  show_focused(panel);
  // Returns whether the key was taken and whether it left the window dirty. A key counts as taken
  // when there is a result and it does not propagate; no result counts as not taken. The dirty
  // flag has to be read before the simulated frame, because drawing that frame would clear it.
  auto key = [&](std::string key, std::optional<std::string> typed, glaze::Modifiers modifiers = {}) {
    auto result = native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{modifiers, std::move(key), std::move(typed)}, false, 255});
    const bool dirty = update_window([](Window& w, App&) { return w.invalidator()->dirty; });
    native->simulate_frame_request();
    return std::pair{result && !result->propagate, dirty};
  };
  EXPECT_EQ(key("a", "a"), std::pair(true, false)) << "taken, and nothing to draw until the echo";
  EXPECT_EQ(key("é", "é"), std::pair(true, false));
  glaze::Modifiers super;
  super.platform = true;
  // The keystroke still carries "a" as its typed text, so the modifier alone separates this chord
  // from the plain key taken above. Code that looked only at the typed text would send the letter
  // to the program.
  EXPECT_FALSE(key("a", "a", super).first) << "a Super chord is no typed text";
  glaze::Modifiers copy;
  copy.control = copy.shift = true;
  EXPECT_TRUE(key("c", std::nullopt, copy).first) << "the copy chord is taken with nothing selected";
  // Text that is marked but not committed starts a composition on the panel itself. The same plain
  // "a" that was taken at the start must now be left alone, or the program would get the raw key
  // as well as the text the input method delivers.
  update_window([&](Window& w, App& app) {
    panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) {
      p.replace_and_mark_range(std::nullopt, "か", std::nullopt, w, cx);
    });
  });
  EXPECT_FALSE(key("a", "a").first) << "during a composition the input method's text comes through the window";
}

// While the session takes command lines, a key on the screen edits the command draft's field
// (which takes the focus) rather than reaching the shell; Shift+PageUp pages the history.
TEST_F(PaneViewTest, WhileTheDraftTakesTextTheScreensEditingKeysRunOnItsField) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  auto field = with([&](App& app) {
    auto field = app.new_entity<input::TextInput>(
        [](Context<input::TextInput>& fcx) { return input::TextInput::create("Command", fcx); });
    // The cursor ends up behind the last character, at offset 5. The checks below build on that:
    // Backspace removes the "l" and leaves offset 4, then Left moves to 3.
    field.update(app, [](input::TextInput& f, Context<input::TextInput>& fcx) { f.set_text("ls -l", fcx); });
    panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) {
      auto snapshot = std::make_shared<CaptureSnapshot>();
      // The capabilities are optional, so they are created first and the one flag is set on them.
      // This flag switches the panel from sending keys to the program to editing the command
      // field; the plain-key test leaves the capabilities unset.
      snapshot->capabilities.emplace().structured_command_turns = true;
      p.set_live_snapshot_for_test(std::move(snapshot), "s1");
      p.set_command_input(field);
    });
    return field;
  });
  open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
  // Puts the focus back on the grid before each key, because an edit moves it to the field.
  // Without this the second key would go straight to the field and the screen's own handling would
  // no longer be tested.
  auto key = [&](std::string key, std::optional<std::string> typed = std::nullopt, glaze::Modifiers modifiers = {}) {
    update_window([&](Window& w, App& app) { w.focus(panel.read(app).grid_focus().id()); });
    native->simulate_frame_request();
    auto result = native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{modifiers, std::move(key), std::move(typed)}, false, 255});
    return result && !result->propagate;
  };
  const auto draft = [&] {
    return with([&](App& app) {
      const auto& f = field.read(app);
      return std::pair{std::string(f.text()), f.cursor_offset()};
    });
  };
  const auto field_focused = [&] {
    return update_window([&](Window& w, App& app) { return w.focused(app) == field.read(app).focus_handle(); });
  };

  EXPECT_TRUE(key("backspace"));
  EXPECT_EQ(draft(), std::pair(std::string("ls -"), std::size_t{4}));
  EXPECT_TRUE(field_focused());
  EXPECT_TRUE(key("left"));
  EXPECT_EQ(draft(), std::pair(std::string("ls -"), std::size_t{3}));
  // Not taken, yet the focus has moved to the field, ready for the text. The key event alone adds
  // nothing to the draft: the check after the page key still finds "ls -" with the cursor at 3.
  EXPECT_FALSE(key("x", "x")) << "typed text goes on to the focused field";
  EXPECT_TRUE(field_focused());

  glaze::Modifiers shift;
  shift.shift = true;
  EXPECT_TRUE(key("pageup", std::nullopt, shift));
  // The snapshot offers no history, so asking for a page ends in this status. The status is the
  // visible trace that the request was made, and the unchanged draft shows that the key did not
  // edit the field.
  EXPECT_EQ(with([&](App& app) { return panel.read(app).view_status(); }), std::string(kHistoryUnavailable))
      << "the history was asked for a page, not the shell sent a key";
  EXPECT_EQ(draft(), std::pair(std::string("ls -"), std::size_t{3}));

  // Tab and Ctrl+I complete the draft: taken on the screen, the focus goes to the field and no
  // further (the completion itself is the shell's, see shell_completion_test).
  EXPECT_TRUE(key("tab"));
  EXPECT_TRUE(field_focused());
  glaze::Modifiers control;
  control.control = true;
  EXPECT_TRUE(key("i", std::nullopt, control));
  EXPECT_TRUE(field_focused());
}

// While the command field holds uncommitted text, switching to another session is refused with a
// message, whereas selecting the session already shown succeeds, since it changes nothing about
// where the text belongs.
TEST_F(PaneViewTest, DuringACompositionOnlyTheShownSessionMayBeAttached) {
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  auto input = with([](App& app) {
    return app.new_entity<input::TextInput>([](Context<input::TextInput>& cx) { return input::TextInput::create("", cx); });
  });
  with([&](App& app) {
    panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) {
      p.set_command_input(input);
      // A null snapshot will do: what counts here is the id of the shown session, not its screen.
      p.set_live_snapshot_for_test(nullptr, "shown");
    });
  });
  // An empty root is enough, because the window is needed only as an argument to
  // replace_and_mark_range. The pane is never drawn in this test, which is why no atlas is set.
  open([](Window&, App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
  update_window([&](Window& window, App& app) {
    // The composition is in the command field, not on the panel. The refusal therefore depends on
    // the panel looking at the field it was given through set_command_input.
    input.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) {
      f.replace_and_mark_range(std::nullopt, "か", std::nullopt, window, cx);
    });
  });
  // Turns the result into an optional message, with nullopt for success, so that both outcomes can
  // be compared in the same way.
  auto attach = [&](std::string id) -> std::optional<std::string> {
    return with([&](App& app) {
      return panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) -> std::optional<std::string> {
        auto done = p.select_session(id, cx);
        if (done) return std::nullopt;
        return done.error().message;
      });
    });
  };
  // The order matters: "other" is refused after "shown" was accepted, so the accepted call must
  // have left the composition in place.
  EXPECT_EQ(attach("shown"), std::nullopt);
  EXPECT_EQ(attach("other"), std::string(kFinishCompositionForSession));
}


// A screen reader reads the screen: the grid's node holds the drawn rows as its text with the
// cursor as its caret, each non-empty row (and the cursor's) a text run beneath it, and new
// output changes the text the next frame carries.
TEST_F(PaneViewTest, TheScreenIsReadAsTextWithTheCursorAsItsCaret) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  // Made once the window exists, for that window.
  semantic::SemanticSceneHandle scene;
  // scene is captured by reference because it is still empty when the window opens. The first draw
  // returns the bare pane; draws after the assignment wrap it in the element that fills the scene.
  open([panel, &scene](Window& w, App& app) {
    if (!scene) return render_pane(panel, panel.read(app), w, app);
    return glaze::into_any_element(semantic::SemanticElement("terminal.window", scene, render_pane(panel, panel.read(app), w, app)).root());
  });
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](Window& w, App&) { return semantic::window_identity_of(w); }));
  // A space becomes a cell with empty text, so the reader has to turn such cells back into blanks.
  // The row "a  b" checks this: both spaces must appear in the text.
  auto row = [](std::string_view text) {
    std::vector<jux::capture::TerminalCell> cells;
    for (char c : text) cells.push_back({.c = c == ' ' ? std::string() : std::string(1, c)});
    return cells;
  };
  auto show = [&](std::vector<std::string> rows, std::uint16_t cursor_row, std::uint16_t cursor_col) {
    auto snapshot = std::make_shared<CaptureSnapshot>();
    // The screen is 24 rows high, but cells holds only the rows passed in, each as short as its
    // text. Reading must cope with rows and columns that have no cell.
    snapshot->rows = 24;
    snapshot->cols = 80;
    for (const auto& text : rows) snapshot->cells.push_back(row(text));
    snapshot->cursor = {cursor_row, cursor_col, true, 0};
    with([&](App& app) {
      panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) {
        p.set_semantic_scene(scene);
        p.set_live_snapshot_for_test(snapshot, "s1");
      });
      // Setting the snapshot does not ask for a redraw, so the root view is notified instead. The
      // scene is filled while drawing, and its entries are therefore read only after the frame
      // below.
      root.update(app, [](glaze::test::RootView&, Context<glaze::test::RootView>& cx) { cx.notify(); });
    });
    native->simulate_frame_request();
  };
  // Finds a node by its author key. An empty result means that the scene holds no such node, which
  // is how the missing run for row 3 is checked. The entry is returned as a copy, so it does not
  // depend on the scene's later frames.
  auto painted = [&](const std::string& key) -> std::optional<semantic::PaintedSemantics> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key) return entry.painted;
    return std::nullopt;
  };
  const std::string grid_key = "terminal.pane.p.grid";

  // The cursor stands at row 2, column 2, but that row holds only "$". One blank has to be added,
  // giving "$ ", so that character 2 is a valid place for the caret.
  show({"$ echo screenreader-check", "screenreader-check", "$"}, 2, 2);
  ASSERT_FALSE(scene->failure()) << "the capture failed";
  auto grid = painted(grid_key);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->value.text, "$ echo screenreader-check\nscreenreader-check\n$ ")
      << "blanks up to the cursor stay, so the caret stands where typing goes on";
  ASSERT_TRUE(grid->text_selection);
  // The caret is a node plus a character within it, so the column counts from the start of its
  // row, not of the whole text. Anchor and focus have the same character: a caret, not a range.
  const auto cursor_run = semantic::node_id_from_key(grid_key + ".row.2");
  ASSERT_TRUE(cursor_run);
  EXPECT_EQ(grid->text_selection->focus_node, *cursor_run);
  EXPECT_EQ(grid->text_selection->focus_character, 2u);
  EXPECT_EQ(grid->text_selection->anchor_character, 2u);
  for (int r = 0; r < 3; ++r) {
    auto run = painted(grid_key + ".row." + std::to_string(r));
    ASSERT_TRUE(run) << "row " << r;
    EXPECT_EQ(run->role, semantic::Role::TextRun);
  }
  EXPECT_FALSE(painted(grid_key + ".row.3")) << "rows without text and cursor are no runs";
  // The capture's summary line describes the screen.
  EXPECT_EQ(grid->description, "Command turns/completion unavailable · accessible history unavailable from this daemon · "
                               "input modes unavailable");

  // Output arrives: the next frame's text has it, the caret follows the cursor.
  show({"$ echo screenreader-check", "screenreader-check", "$ ls", "a  b", "$"}, 4, 2);
  ASSERT_FALSE(scene->failure());
  grid = painted(grid_key);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->value.text, "$ echo screenreader-check\nscreenreader-check\n$ ls\na  b\n$ ");
  ASSERT_TRUE(grid->text_selection);
  EXPECT_EQ(grid->text_selection->focus_node, *semantic::node_id_from_key(grid_key + ".row.4"));
}


// A selection dragged off the screen ends where the button comes up: moving back over the screen
// without the button no longer drags it.
TEST_F(PaneViewTest, ASelectionReleasedOffTheScreenStopsFollowingThePointer) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  auto snapshot = std::make_shared<CaptureSnapshot>();
  snapshot->rows = 24;
  snapshot->cols = 80;
  for (int r = 0; r < 24; ++r) snapshot->cells.emplace_back(80, jux::capture::TerminalCell{.c = "x"});
  with([&](App& app) {
    panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(snapshot, "s1"); });
  });
  open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
  native->simulate_frame_request();
  // The bounds are empty until the grid has been measured, so this dereference relies on the frame
  // simulated just before it.
  const auto bounds = *with([&](App& app) { return panel.read(app).grid_bounds(); });
  const glaze::Point<float> inside{bounds.origin.x + 40, bounds.origin.y + 60};
  const glaze::Point<float> further{bounds.origin.x + 200, bounds.origin.y + 60};
  // Four pixels over the top edge of the grid: off the screen, but still within the window, which
  // the assertion on y makes sure of.
  const glaze::Point<float> above{bounds.origin.x + 200, bounds.origin.y - 4};  // over the header
  ASSERT_GT(above.y, 0);
  native->simulate_input(glaze::MouseMoveEvent{inside, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, inside, {}, 1, false});
  native->simulate_frame_request();
  native->simulate_input(glaze::MouseMoveEvent{further, glaze::MouseButton::Left, {}});
  native->simulate_input(glaze::MouseMoveEvent{above, glaze::MouseButton::Left, {}});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, above, {}, 1});
  native->simulate_frame_request();
  // Copies the drag flag and the selection in one call. The values taken after the release thus
  // stay as they were and can be compared with what later calls return.
  auto state = [&] {
    return with([&](App& app) {
      const auto& p = panel.read(app);
      return std::pair{p.pointer().selecting, p.selection()};
    });
  };
  const auto [selecting, selected] = state();
  EXPECT_FALSE(selecting) << "the release outside the screen ended the drag";
  ASSERT_TRUE(selected);
  // This point is well away from the release point, in both directions. If the drag were still on,
  // the head would move here, so an unchanged head shows that it has ended.
  native->simulate_input(glaze::MouseMoveEvent{{bounds.origin.x + 300, bounds.origin.y + 200}, std::nullopt, {}});
  native->simulate_frame_request();
  EXPECT_EQ(state().second->head, selected->head) << "a move without the button leaves the selection";
  EXPECT_EQ(state().second->anchor, selected->anchor);
}

// A program that asked for press and release reports gets the release of a press it took even
// when the button comes up off the screen, at the nearest cell; a release elsewhere after no
// press on this screen sends it nothing.
TEST_F(PaneViewTest, AProgramGetsTheReleaseOfItsPressOffTheScreen) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto panel = with([](App& app) {
    return app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "p", .working_directory = "/tmp"}, cx);
    });
  });
  auto snapshot = std::make_shared<CaptureSnapshot>();
  snapshot->rows = 24;
  snapshot->cols = 80;
  // A session marked as running, with mouse modes set, gives the press a program to go to. In the
  // selection test above neither is set, and the same press starts a selection.
  snapshot->session.status = "Running";
  jux::capture::TerminalModes modes;
  modes.mouse = 2;  // press and release
  modes.mouse_encoding = 2;
  snapshot->modes = modes;
  for (int r = 0; r < 24; ++r) snapshot->cells.emplace_back(80, jux::capture::TerminalCell{.c = "x"});
  with([&](App& app) {
    panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(snapshot, "s1"); });
  });
  open([panel](Window& w, App& app) { return render_pane(panel, panel.read(app), w, app); });
  native->simulate_frame_request();
  const auto bounds = *with([&](App& app) { return panel.read(app).grid_bounds(); });
  const glaze::Point<float> inside{bounds.origin.x + 40, bounds.origin.y + 60};
  const glaze::Point<float> above{bounds.origin.x + 200, bounds.origin.y - 4};  // over the header
  // The panel's record of its last mouse report stands for what the program was sent. It is
  // returned as a copy, so the reports can be compared after further events.
  auto last = [&] { return with([&](App& app) { return panel.read(app).pointer().last_report; }); };
  native->simulate_input(glaze::MouseMoveEvent{inside, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, inside, {}, 1, false});
  native->simulate_frame_request();
  const auto pressed = last();
  ASSERT_TRUE(pressed.valid) << "the press went to the program";
  // A press goes either to the program or to a selection. Once it has been reported, it must not
  // start one as well.
  EXPECT_FALSE(with([&](App& app) { return panel.read(app).selection().has_value(); }));
  native->simulate_input(glaze::MouseMoveEvent{above, glaze::MouseButton::Left, {}});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, above, {}, 1});
  native->simulate_frame_request();
  const auto released = last();
  // The column alone makes the cells differ: the press was 40 px from the left edge of the grid,
  // the release 200 px.
  EXPECT_NE(released.cell, pressed.cell) << "the release was reported, at the top row's cell under the pointer";
  // Nothing pressed here now: another release off the screen reports nothing.
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, {above.x + 100, above.y}, {}, 1});
  native->simulate_frame_request();
  // The second release lies 100 px further right, so a report of it would have changed the cell.
  // The same cell as before means that nothing was sent.
  EXPECT_EQ(last().cell, released.cell);
}

}  // namespace pane_view_test
}  // namespace
}  // namespace halvo::terminal
