// The editor drawn in a window of the framework's test platform with the real text system:
// scrolling, wrapping, input-method geometry, the pointer, and the semantic nodes of what was
// painted.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/actions/default_keys.h"
#include "ui/note_editor/editor.h"
#include "ui/input/semantic_selection.h"
#include "ui/note_editor/editor_accessibility.h"
#include "ui/note_editor/editor_semantics.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/theme/theme.h"

namespace halvo::editor {
namespace {
namespace editor_view_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

constexpr const char* kMono = "DejaVu Sans Mono";

semantic::PaintedSemantics window_node();

class EditorViewTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    fonts::publish_resolved_fonts(kMono, kMono);
    with([](App& app) { actions::bind_default_keys(app); });
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  }
  void TearDown() override { fonts::publish_resolved_fonts(std::nullopt, std::nullopt); }

  // The editor inside a box of `width` × `height` (its padding included) in a monospaced font.
  void show(std::string_view text, float width, float height) {
    editor = with([&](App& app) {
      return app.new_entity<Editor>([&](Context<Editor>& cx) { return Editor::create(text, cx); });
    });
    open([this, width, height](Window&, App&) {
      auto box = glaze::div().w(glaze::Length::px(width)).h(glaze::Length::px(height));
      box.base_style().text_style().font_family = glaze::SharedString(kMono);
      return glaze::into_any_element(std::move(box).child(editor));
    });
    update_window([&](Window& w, App& app) { w.focus(editor.read(app).focus_handle().id()); });
    frame();
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // The editor holding `text` in a 400 × 200 box of a window whose semantic scene `scene` becomes.
  void show_in_scene(std::string_view text, semantic::SemanticSceneHandle& scene) {
    editor = with([&](App& app) {
      return app.new_entity<Editor>([&](Context<Editor>& cx) { return Editor::create(text, cx); });
    });
    open([&](Window&, App&) {
      auto box = glaze::div().w(glaze::Length::px(400)).h(glaze::Length::px(200));
      box.base_style().text_style().font_family = glaze::SharedString(kMono);
      auto root = glaze::into_any_element(std::move(box).child(editor));
      if (!scene) return root;
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene, std::move(root)).root().snapshot(window_node()));
    });
    update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  }
  template <typename F>
  auto edit(F&& f) {
    return with([&](App& app) { return editor.update(app, f); });
  }
  const Editor& read() {
    return with([&](App& app) -> const Editor& { return editor.read(app); });
  }
  float advance() {
    const auto& line = *read().layout()->line_for_row(0);
    return line.line.layout->x_for_index(1);
  }

  glaze::Entity<Editor> editor;
};

TEST_F(EditorViewTest, ScrollFollowsTheCaretAndStaysInsideTheContent) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += i ? "\nrow" : "row";
  show(text, 400, 240 + 2 * 16);  // 240 px of editor inside the note padding
  ASSERT_TRUE(read().layout_is_current());
  EXPECT_EQ(read().layout()->rows.rows.size(), 100u);
  EXPECT_EQ(read().scroll_y(), 0);  // nothing asked to bring the caret into view yet
  EXPECT_EQ(read().layout()->lines->size(), 13u);  // 10 visible rows and 3 below

  edit([](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::DocumentEnd, cx); });
  frame();
  EXPECT_EQ(read().scroll_y(), 2160);
  EXPECT_TRUE(read().paint_is_current());
  // 2 rows above the viewport and none past the end.
  EXPECT_EQ(read().layout()->lines->size(), 12u);

  edit([](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::DocumentStart, cx); });
  frame();
  EXPECT_EQ(read().scroll_y(), 0);
  EXPECT_FALSE(read().autoscroll_pending());
}

// The rows of one frame serve the next only while the text and the box are unchanged: a
// wider box lays the same text out again in fewer rows, a narrower one in more.
TEST_F(EditorViewTest, TheRowsAreLaidOutAgainWhenTheBoxChanges) {
  float width = 120;
  editor = with([&](App& app) {
    return app.new_entity<Editor>([&](Context<Editor>& cx) { return Editor::create("aaaa bbbb cccc dddd eeee", cx); });
  });
  open([this, &width](Window&, App&) {
    auto box = glaze::div().w(glaze::Length::px(width)).h(glaze::Length::px(200));
    box.base_style().text_style().font_family = glaze::SharedString(kMono);
    return glaze::into_any_element(std::move(box).child(editor));
  });
  frame();
  const std::size_t narrow = read().layout()->rows.rows.size();
  frame();
  EXPECT_EQ(read().layout()->rows.rows.size(), narrow);
  width = 600;
  frame();
  const std::size_t wide = read().layout()->rows.rows.size();
  EXPECT_LT(wide, narrow);
  EXPECT_EQ(wide, 1u);
  width = 120;
  frame();
  EXPECT_EQ(read().layout()->rows.rows.size(), narrow);
}

// An edit lays out again only the lines it touched; the rows and Markdown styles are those of the
// whole text laid out afresh, whatever the edit: inside a line, across lines, a fence that turns
// the lines after it into code (a narrower font here) and one that closes it, a composition, its
// undoing and redoing, several edits before one frame, and the text replaced whole; in a note
// and in a document, whose text is one unstyled span.
TEST_F(EditorViewTest, AnEditKeepsTheRowsOfTheLinesItDidNotTouch) {
  constexpr float kWidth = 220, kHeight = 400;
  bool document = false;
  const auto show_proportional = [&](std::string_view text) {
    auto shown = with([&](App& app) {
      return app.new_entity<Editor>([&](Context<Editor>& cx) {
        return document ? Editor::new_document(text, cx) : Editor::create(text, cx);
      });
    });
    open([shown](Window&, App&) {
      auto box = glaze::div().w(glaze::Length::px(kWidth)).h(glaze::Length::px(kHeight));
      box.base_style().text_style().font_family = glaze::SharedString::from_static("DejaVu Sans");
      return glaze::into_any_element(std::move(box).child(shown));
    });
    frame();
    return shown;
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text += fmt::format("line {} with words that wrap in a narrow box, WWWW {}\n", i, i);
  struct Step {
    const char* what;
    std::function<void(Editor&, Context<Editor>&)> edit;
  };
  const auto at = [](std::size_t offset, std::string inserted) {
    return [offset, inserted](Editor& e, Context<Editor>& cx) {
      e.set_selection(offset, offset, cx);
      e.replace_text_in_range(std::nullopt, inserted, cx);
    };
  };
  const std::vector<Step> steps = {
      {"a letter inside a line", at(100, "WWWWWWWWWW")},
      {"a line break", at(300, "\n")},
      {"a joined line", [](Editor& e, Context<Editor>& cx) {
         e.set_selection(300, 301, cx);
         e.replace_text_in_range(std::nullopt, "", cx);
       }},
      {"a fence", at(500, "\n```\n")},
      {"a composition", [](Editor& e, Context<Editor>& cx) {
         e.set_selection(700, 700, cx);
         e.ime_replace_and_mark(std::nullopt, "WWW WWW", std::nullopt, cx);
       }},
      {"its end", [](Editor& e, Context<Editor>& cx) { e.ime_unmark(cx); }},
      {"an undo", [](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::Undo, cx); }},
      {"the last line", at(std::string::npos, "end")},
      {"a closing fence", at(1200, "\n~~~\n")},
      {"the closing fence undone", [](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::Undo, cx); }},
      {"and redone", [](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::Redo, cx); }},
      {"styles and a heading at the start", [at](Editor& e, Context<Editor>& cx) {
         at(0, "# A *heading* ")(e, cx);
         at(60, " **strong `code` [l](u)** ")(e, cx);
       }},
      {"a break after the last line", at(std::string::npos, "\n")},
      {"the text replaced", [](Editor& e, Context<Editor>& cx) {
         std::string replaced(e.text());
         replaced.replace(400, 30, "\n```\nnew words in a code block\n");
         e.replace_text(replaced, cx);
       }},
  };
  for (const bool as_document : {false, true}) {
    document = as_document;
    editor = show_proportional(text);
    // Each fresh layout opens a window of its own: the edited editor's window is drawn by name.
    glaze::testing::TestWindow* edited = native;
    for (const Step& step : steps) {
      edit([&](Editor& e, Context<Editor>& cx) { step.edit(e, cx); });
      with([](App& app) { app.refresh_windows(); });
      edited->simulate_frame_request();
      ASSERT_TRUE(read().layout_is_current()) << step.what;
      const std::vector<EditorRow> kept = read().layout()->rows.rows;
      const std::vector<MarkdownSpan> kept_spans = read().layout()->spans;
      const std::vector<std::uint8_t> kept_fences = read().layout()->fences;
      const std::string now(read().text());
      auto fresh = show_proportional(now);
      const auto rows = with([&](App& app) { return fresh.read(app).layout()->rows.rows; });
      EXPECT_EQ(kept, rows) << step.what;
      EXPECT_EQ(kept_spans, document ? plain_spans(now) : markdown_spans(now)) << step.what;
      EXPECT_EQ(kept_fences, with([&](App& app) { return fresh.read(app).layout()->fences; })) << step.what;
      EXPECT_GT(rows.size(), 80u) << step.what;
    }
  }
}

// An editor reused for the other kind of text takes that kind's presentation: its element id,
// its metrics and rows laid out again at its line height, and back.
TEST_F(EditorViewTest, AReusedEditorFollowsItsPresentation) {
  show("one\ntwo", 400, 200);
  for (const bool document : {true, false}) {
    edit([&](Editor& e, Context<Editor>& cx) { e.set_document_mode(document, cx); });
    frame();
    EXPECT_EQ(read().document_mode(), document);
    EXPECT_EQ(read().element_id(), document ? "document.editor" : "notes.editor");
    ASSERT_TRUE(read().layout_is_current());
    EXPECT_EQ(read().layout()->rows.line_height, document ? 22 : 24);
    EXPECT_TRUE(read().paint_is_current());
  }
}

// Tab types a tab that is drawn as the editor's tab stop, every four spaces' width, never as the
// font's missing-glyph box; the text keeps the tab itself.
TEST_F(EditorViewTest, ATabIsDrawnToTheNextTabStop) {
  show("a b", 400, 200);
  const float w = advance();
  const auto glyph_at = [&](std::size_t index) {
    for (const auto& run : read().layout()->line_for_row(0)->line.layout->runs)
      for (const auto& glyph : run.glyphs)
        if (glyph.index == index) return glyph;
    return glaze::ShapedGlyph{};
  };
  const glaze::GlyphId space = glyph_at(1).id;
  edit([](Editor& e, Context<Editor>& cx) {
    e.set_selection(1, 2, cx);
    e.handle(Editor::Command::Tab, cx);
  });
  frame();
  ASSERT_EQ(read().text(), "a\tb");
  EXPECT_EQ(glyph_at(1).id, space);
  EXPECT_FLOAT_EQ(glyph_at(2).position.x, 4 * w);
  edit([](Editor& e, Context<Editor>& cx) {
    e.set_selection(0, 0, cx);
    e.handle(Editor::Command::Tab, cx);
  });
  frame();
  ASSERT_EQ(read().text(), "\ta\tb");
  EXPECT_FLOAT_EQ(glyph_at(1).position.x, 4 * w);
  EXPECT_FLOAT_EQ(glyph_at(3).position.x, 8 * w);
  EXPECT_TRUE(read().paint_is_current());
}

TEST_F(EditorViewTest, SoftWrappedRowsAndTheirGeometry) {
  show("aaaa bbbb cccc\nz", 29 * 2 + 100, 200);
  const auto& rows = read().layout()->rows.rows;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_FALSE(rows[0].hard_break);
  EXPECT_TRUE(rows[rows.size() - 2].hard_break);
  const float w = advance();

  // End on a wrapped row puts the caret at the row's end offset, which is the next row's start.
  edit([](Editor& e, Context<Editor>& cx) {
    e.set_selection(0, 0, cx);
    e.handle(Editor::Command::End, cx);
  });
  frame();
  EXPECT_EQ(read().selection().head, rows[0].end);
  const auto caret = read().layout()->rows.caret_point(read().core().selection().head);
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->y, read().layout()->rows.line_height);
  EXPECT_FLOAT_EQ(caret->x, 0);

  // A range over two rows reaches the editor's right edge; one row gives its own width.
  const auto two = native->input_handler()->bounds_of_range({2, rows[1].start + 2});
  ASSERT_TRUE(two);
  EXPECT_FLOAT_EQ(two->size.width, read().bounds()->width - 2 * w);
  const auto one = native->input_handler()->bounds_of_range({1, 3});
  ASSERT_TRUE(one);
  EXPECT_FLOAT_EQ(one->size.width, 2 * w);
  EXPECT_EQ(one->size.height, 24);

  // A point outside the editor has no character, even level with a row.
  const Quad b = *read().bounds();
  EXPECT_FALSE(read().ime_index_for_point({b.x - 5, b.y + 5}));
  EXPECT_EQ(read().ime_index_for_point({b.x + 3 * w + 1, b.y + 5}), 3u);

  // Once the text changes, the old paint gives no geometry until the next frame.
  edit([](Editor& e, Context<Editor>& cx) { e.replace_text("other", cx); });
  EXPECT_FALSE(read().ime_bounds_for_range({0, 1}));
}

TEST_F(EditorViewTest, PointerAndTypingReachTheEditor) {
  show("hello world", 400, 200);
  const Quad b = *read().bounds();
  const float w = advance();
  native->simulate_input(glaze::MouseMoveEvent{{b.x + 5 * w + 1, b.y + 5}, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, {b.x + 5 * w + 1, b.y + 5}, {}, 1, false});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, {b.x + 5 * w + 1, b.y + 5}, {}, 1});
  frame();
  EXPECT_EQ(read().selection(), (Selection{5, 5}));
  native->input_handler()->replace_range(std::nullopt, ",");
  frame();
  EXPECT_EQ(read().text(), "hello, world");
  native->simulate_input(glaze::KeyDownEvent{{{}, "backspace", std::nullopt}});
  frame();
  EXPECT_EQ(read().text(), "hello world");
}

TEST_F(EditorViewTest, MarkdownPiecesGetTheirColoursBackgroundsAndUnderlines) {
  show("a `c` [l](u)", 400, 200);
  edit([](Editor& e, Context<Editor>& cx) {
    e.set_appearance(true, 1, cx);
    e.set_selection(0, 0, cx);
    e.ime_replace_and_mark(std::nullopt, "m", std::nullopt, cx);  // composing "m" at the start
  });
  frame();
  const auto& runs = read().layout()->line_for_row(0)->line.decoration_runs;
  const auto run_at = [&](std::size_t offset) -> const glaze::DecorationRun& {
    std::size_t at = 0;
    for (const auto& r : runs) {
      if (offset < at + r.len) return r;
      at += r.len;
    }
    return runs.back();
  };
  EXPECT_TRUE(run_at(0).underline);  // the composed "m"
  EXPECT_FALSE(run_at(1).underline);
  EXPECT_EQ(run_at(4).background_color, theme::surface(true, 1));  // inside the code span
  EXPECT_FALSE(run_at(1).background_color);
  EXPECT_EQ(run_at(8).color, theme::emphasis_color(true, 1));  // the link, underlined too
  EXPECT_TRUE(run_at(8).underline);
  EXPECT_EQ(run_at(1).color, theme::grey(0.94f, 1));
}

semantic::PaintedSemantics window_node() {
  semantic::PaintedSemantics node;
  node.author_key = "halvo.window";
  node.role = semantic::Role::Window;
  node.label = "Halvo";
  return node;
}

TEST_F(EditorViewTest, PaintedRowsBecomeTextRunsAndTheSelectionPointsIntoThem) {
  semantic::SemanticSceneHandle scene;
  show_in_scene("one\ntwo", scene);
  update_window([&](Window& w, App& app) { w.focus(editor.read(app).focus_handle().id()); });
  edit([&](Editor& e, Context<Editor>& cx) { ASSERT_TRUE(e.set_semantic_identity("notes.editor.k", "Note", scene, cx)); });
  frame();
  frame();
  ASSERT_TRUE(scene->latest());
  const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  const auto& nodes = tree->checked.tree.nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[1].author_id, "notes.editor.k");
  EXPECT_EQ(nodes[1].label, "Note");
  EXPECT_EQ(nodes[1].value, "one\ntwo");
  EXPECT_EQ(nodes[1].role, static_cast<std::uint8_t>(semantic::Role::MultilineTextInput));
  EXPECT_EQ(nodes[2].author_id, "notes.editor.k.text.0");
  EXPECT_EQ(nodes[2].value, "one\n");  // a hard-break row carries its line break
  EXPECT_EQ(nodes[3].author_id, "notes.editor.k.text.4");
  // The caret after "two" is character 3 of the second run.
  EXPECT_EQ(nodes[1].text_selection, (semantic::SemanticSelection{nodes[3].id, 3, nodes[3].id, 3}));
  EXPECT_FALSE(nodes[1].description);

  // A caret between a letter and its combining mark has no place among the painted characters.
  edit([](Editor& e, Context<Editor>& cx) {
    e.replace_text("e\xCC\x81", cx);
    e.set_selection(1, 1, cx);
  });
  frame();
  frame();
  tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  EXPECT_FALSE(tree->checked.tree.nodes[1].text_selection);
  EXPECT_EQ(tree->checked.tree.nodes[1].description, std::string(kSelectionUnavailableDescription));

  // A right-to-left row is a right-to-left run, its first letter rightmost; the rows after it
  // are described as before.
  edit([](Editor& e, Context<Editor>& cx) {
    e.replace_text("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\nab", cx);
    e.set_selection(0, 0, cx);
  });
  frame();
  frame();
  tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  ASSERT_EQ(tree->checked.tree.nodes.size(), 4u);
  const auto& rtl = *tree->checked.tree.nodes[2].text_run;
  EXPECT_EQ(rtl.text_direction, semantic::TextDirection::RightToLeft);
  ASSERT_EQ(rtl.character_positions->size(), 5u);
  EXPECT_GT(rtl.character_positions->at(0), rtl.character_positions->at(3));
  EXPECT_EQ(tree->checked.tree.nodes[3].text_run->text_direction, semantic::TextDirection::LeftToRight);
}

// Assistive technology sets the text of the editor it was shown, and only while what it was
// shown is still what the editor holds.
TEST_F(EditorViewTest, AnAccessibilityActionChangesTheEditorItWasShown) {
  semantic::SemanticSceneHandle scene;
  show_in_scene("draft", scene);
  const auto perform = [&](accessibility::ActionRequest request) {
    return edit([&](Editor& e, Context<Editor>& cx) { return perform_editor_accessibility_action(e, request, nullptr, cx); });
  };
  const auto painted_id = [&] {
    frame();
    frame();
    const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
    return tree->checked.tree.nodes[1].id;
  };
  EXPECT_EQ(perform({semantic::ActionKind::SetValue, {}, "x"}), "editor has no semantic binding");
  edit([&](Editor& e, Context<Editor>& cx) { ASSERT_TRUE(e.set_semantic_identity("halvo.document.editor", "Document text", scene, cx)); });
  const auto id = painted_id();

  EXPECT_EQ(perform({semantic::ActionKind::SetValue, semantic::SemanticId{}, "x"}), "semantic action targets a different editor");
  EXPECT_EQ(perform({semantic::ActionKind::SetValue, id, std::nullopt, 4.0}), "unsupported editor accessibility action or payload");
  EXPECT_EQ(perform({semantic::ActionKind::SetValue, id, "the whole new text"}), std::nullopt);
  EXPECT_EQ(std::string(read().text()), "the whole new text");
  // The tree still shows "draft": nothing more is applied until the editor is painted again.
  EXPECT_EQ(perform({semantic::ActionKind::ReplaceSelectedText, id, "!"}), "editor changed since its captured paint");
  EXPECT_EQ(painted_id(), id);
  EXPECT_EQ(perform({semantic::ActionKind::ReplaceSelectedText, id, "!"}), std::nullopt);
  EXPECT_EQ(std::string(read().text()), "the whole new text!");

  edit([](Editor& e, Context<Editor>&) { e.set_read_only(true); });
  (void)painted_id();
  EXPECT_EQ(perform({semantic::ActionKind::SetValue, id, "lost"}), "unsupported editor accessibility action or payload");
  EXPECT_EQ(perform({semantic::ActionKind::Focus, id}), std::nullopt);
  EXPECT_EQ(std::string(read().text()), "the whole new text!");
}

// A selection is named in characters of the rows the editor painted: each end maps to the byte it
// stands for, and an end on a row or character that was not painted changes nothing.
TEST_F(EditorViewTest, AnAccessibilitySelectionLandsOnThePaintedCharactersItNames) {
  semantic::SemanticSceneHandle scene;
  show_in_scene("h\xC3\xA9ron\nwaits", scene);
  edit([&](Editor& e, Context<Editor>& cx) { ASSERT_TRUE(e.set_semantic_identity("halvo.notes.editor", "Notes", scene, cx)); });
  frame();
  frame();
  const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree);
  const auto editor_id = tree->checked.tree.nodes[1].id;
  const auto row = [](std::size_t start) { return semantic::node_id_from_key(fmt::format("halvo.notes.editor.text.{}", start)).value(); };
  const auto select = [&](semantic::SemanticSelection selection) {
    accessibility::ActionRequest request{semantic::ActionKind::SetTextSelection, editor_id};
    request.selection = selection;
    return edit([&](Editor& e, Context<Editor>& cx) { return perform_editor_accessibility_action(e, request, nullptr, cx); });
  };
  // "héron\n" is row 0 (é is two bytes); "waits" starts at byte 7.
  EXPECT_EQ(select({row(0), 1, row(7), 2}), std::nullopt);
  EXPECT_EQ(read().selection().anchor, 1u);
  EXPECT_EQ(read().selection().head, 9u);
  EXPECT_EQ(select({row(0), 2, row(0), 5}), std::nullopt);
  EXPECT_EQ(read().selection().anchor, 3u) << "the character after the two-byte one";
  EXPECT_EQ(read().selection().head, 6u);
  EXPECT_EQ(select({row(3), 0, row(0), 1}), std::string(semantic::kSelectionUncaptured));
  EXPECT_EQ(select({row(0), 0, row(7), 5}), std::string(semantic::kSelectionOutsideRun));
  EXPECT_EQ(read().selection().anchor, 3u) << "a refused selection changes nothing";
}

TEST(EditorRunBoundaries, LongClustersAreCutIntoCarriablePieces) {
  std::string cluster = "a";
  for (int i = 0; i < 150; ++i) cluster += "\xCC\x81";  // 301 bytes, one cluster
  const auto b = run_boundaries(cluster + "b");
  EXPECT_EQ(b, (std::vector<std::size_t>{0, 255, 301, 302}));
  EXPECT_EQ(run_boundaries("x\ny"), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(EditorViewTest, WithoutTheCodeFontOnlyTheMessageIsShown) {
  fonts::publish_resolved_fonts(kMono, std::nullopt);
  show("text", 400, 200);
  EXPECT_FALSE(read().layout());
  EXPECT_FALSE(read().painted_state());
}

}  // namespace editor_view_test
}  // namespace
}  // namespace halvo::editor
