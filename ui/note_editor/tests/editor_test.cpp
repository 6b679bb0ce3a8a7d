// The editor entity on the framework's test platform: construction, appearance, the semantic
// binding, change events and the clipboard commands.

#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"
#include "ui/note_editor/editor.h"

namespace halvo::editor {
namespace {
namespace editor_test {

using glaze::App;
using glaze::Context;

// Each test drives an Editor entity through the same three steps: make() creates it inside the
// test app, edit() changes it with the Context that commands need, and read() looks at the result
// afterwards. Nothing here draws a frame, so a test that needs rows has to install a layout
// itself. Tests that care about announcements call watch() after make(), so construction is not
// counted.
class EditorTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  glaze::Entity<Editor> make(std::string_view text, bool document = false) {
    return with([&](App& app) {
      return app.new_entity<Editor>([&](Context<Editor>& cx) {
        return document ? Editor::new_document(text, cx) : Editor::create(text, cx);
      });
    });
  }
  template <typename F>
  auto edit(glaze::Entity<Editor>& e, F&& f) {
    return with([&](App& app) { return e.update(app, f); });
  }
  const Editor& read(glaze::Entity<Editor>& e) {
    // The explicit return type keeps this a reference; a plain lambda would deduce Editor by
    // value, and read() would then refer to a temporary.
    return with([&](App& app) -> const Editor& { return e.read(app); });
  }
  // Counts notifications and collects events of `e` while the returned probe lives.
  struct Probe {
    int notified = 0;
    std::vector<EditorChanged> events;
  };
  // The caller keeps the returned pair for as long as it wants to count, since it owns the
  // observing view and both subscriptions. The callbacks share ownership of the probe, so the
  // counters stay valid for them.
  auto watch(glaze::Entity<Editor>& e, std::shared_ptr<Probe> probe) {
    return with([&](App& app) {
      // Observing and subscribing go through an entity's Context, so an otherwise idle view stands
      // in as the listener.
      auto view = app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
      auto subs = view.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        auto a = cx.observe(e, [probe](glaze::test::RootView&, glaze::Entity<Editor>, Context<glaze::test::RootView>&) {
          ++probe->notified;
        });
        auto b = cx.template subscribe<EditorChanged>(
            e, [probe](glaze::test::RootView&, const glaze::Entity<Editor>&, const EditorChanged& ev,
                       Context<glaze::test::RootView>&) { probe->events.push_back(ev); });
        return std::pair{std::move(a), std::move(b)};
      });
      return std::pair{std::move(view), std::move(subs)};
    });
  }
};

TEST_F(EditorTest, ConstructionStartsAtTheEndWithNothingToAnnounce) {
  auto empty = make("");
  EXPECT_EQ(read(empty).selection(), (Selection{0, 0}));
  EXPECT_EQ(read(empty).element_id(), "notes.editor");
  EXPECT_FALSE(read(empty).dark());
  EXPECT_EQ(read(empty).palette(), 0);
  auto probe = std::make_shared<Probe>();
  auto lines = make("one\ntwo\nthree", true);
  auto guard = watch(lines, probe);
  EXPECT_EQ(read(lines).element_id(), "document.editor");
  EXPECT_EQ(read(lines).metrics().line_height, 22);
  EXPECT_EQ(read(lines).selection(), (Selection{13, 13}));
  // The caret is already at 13, the end of the text, so Right has nowhere to go. It still emits an
  // event, but one without text, unlike the insertion after it.
  edit(lines, [](Editor& e, Context<Editor>& cx) { e.handle(Editor::Command::Right, cx); });
  edit(lines, [](Editor& e, Context<Editor>& cx) { e.replace_text_in_range(std::nullopt, "!", cx); });
  ASSERT_EQ(probe->events.size(), 2u);
  EXPECT_FALSE(probe->events[0].text);
  EXPECT_EQ(probe->events[1].text, "one\ntwo\nthree!");
  ASSERT_EQ(read(lines).core().undo_stack().size(), 1u);
  // The text is 3 + 1 + 3 + 1 + 5 = 13 bytes, so the insertion is recorded there; the caret
  // command added no undo entry.
  EXPECT_EQ(read(lines).core().undo_stack()[0].start, 13u);
}

TEST_F(EditorTest, ADarkWindowStartsDarkAndAppearanceNotifiesOnce) {
  // This has to come before make(), because the editor picks its starting appearance while it is
  // constructed.
  platform->appearance = glaze::WindowAppearance::VibrantDark;
  auto e = make("x");
  EXPECT_TRUE(read(e).dark());
  EXPECT_EQ(read(e).palette(), 1);
  auto probe = std::make_shared<Probe>();
  auto guard = watch(e, probe);
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.set_appearance(false, 2, cx); });
  // Repeating the same values changes nothing, so the count below stays at 1.
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.set_appearance(false, 2, cx); });
  EXPECT_EQ(probe->notified, 1);
  EXPECT_EQ(read(e).palette(), 2);
}

TEST_F(EditorTest, SemanticBindingRefusesBadKeysAndKeepsTheLastGoodOne) {
  auto e = make("");
  auto bind = [&](std::string key) {
    return edit(e, [&](Editor& ed, Context<Editor>& cx) {
      return ed.set_semantic_identity(key, "Note", semantic::SemanticSceneHandle{}, cx).has_value();
    });
  };
  EXPECT_TRUE(bind("notes.first"));
  // 256 bytes is accepted for the node itself, but its text node key is then too long.
  EXPECT_FALSE(bind(std::string(256, 'k')));
  // Subtracting the suffix leaves room for the text node's key within 256 bytes.
  EXPECT_TRUE(bind(std::string(256 - kEditorTextNodeSuffix.size(), 'k')));
  EXPECT_FALSE(bind(""));
  EXPECT_FALSE(bind("line\nfeed"));
  EXPECT_TRUE(bind("notes.second"));
  ASSERT_TRUE(read(e).semantic_binding());
  EXPECT_EQ(read(e).semantic_binding()->key, "notes.second");
  EXPECT_EQ(read(e).semantic_binding()->label, "Note");
}

TEST_F(EditorTest, ClipboardCommands) {
  auto e = make("ab\r");
  // Copy over an empty selection propagates; Cut over one does nothing.
  EXPECT_FALSE(edit(e, [](Editor& ed, Context<Editor>& cx) { return ed.handle(Editor::Command::Copy, cx); }));
  EXPECT_TRUE(edit(e, [](Editor& ed, Context<Editor>& cx) { return ed.handle(Editor::Command::Cut, cx); }));
  // Creating the editor keeps a lone carriage return as it is, which is why the selection below
  // runs to 3.
  EXPECT_EQ(read(e).text(), "ab\r");
  edit(e, [](Editor& ed, Context<Editor>& cx) {
    ed.set_selection(0, 3, cx);
    ed.handle(Editor::Command::Cut, cx);
  });
  EXPECT_EQ(read(e).text(), "");
  edit(e, [](Editor& ed, Context<Editor>& cx) {
    glaze::ClipboardItem item;
    // Pasting turns both the "\r\n" pair and the lone "\r" into one "\n" each, so 6 bytes become
    // 5.
    item.entries.emplace_back(glaze::ClipboardString{"x\r\ny\rz", std::nullopt});
    cx.app().platform().write_to_clipboard(std::move(item));
    ed.handle(Editor::Command::Paste, cx);
  });
  EXPECT_EQ(read(e).text(), "x\ny\nz");
  // The paste is one undo step separate from the cut, so undoing it gives the empty text and not
  // "ab\r".
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.handle(Editor::Command::Undo, cx); });
  EXPECT_EQ(read(e).text(), "");
}

TEST_F(EditorTest, WheelScrollsWithinTheContentAndStopsAutoscroll) {
  auto e = make("a\nb\nc\nd\ne");
  edit(e, [](Editor& ed, Context<Editor>& cx) {
    EditorLayout layout;
    // The layout carries the current revision so that it counts as describing this text.
    layout.revision = ed.core().revision();
    // One empty wrap list per line means no line wraps: five lines give five rows.
    layout.rows.rows = rows_from_wraps(ed.text(), {{}, {}, {}, {}, {}});
    layout.rows.line_height = 24;
    ed.set_layout(std::move(layout), 0, Quad{0, 0, 100, 48});
    // Moving the caret asks for it to be scrolled into view; the wheel then has to cancel that
    // request, or the next frame could undo the user's scrolling.
    ed.handle(Editor::Command::DocumentStart, cx);
    ed.scroll_wheel(-500, cx);
  });
  EXPECT_EQ(read(e).scroll_y(), 72);  // 5 rows of 24 px in a 48 px view
  EXPECT_FALSE(read(e).autoscroll_pending());
  // A positive delta scrolls back towards the start, and the excess is cut off at 0.
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.scroll_wheel(1000, cx); });
  EXPECT_EQ(read(e).scroll_y(), 0);
}

TEST_F(EditorTest, InputMethodComposition) {
  auto e = make("");
  edit(e, [](Editor& ed, Context<Editor>& cx) {
    ed.ime_replace_and_mark(std::nullopt, "n", std::nullopt, cx);
    // Without a range, the new composition replaces the marked "n", giving "ni" and not "nni".
    ed.ime_replace_and_mark(std::nullopt, "ni", std::nullopt, cx);
  });
  EXPECT_EQ(read(e).ime_marked_range(), (glaze::Utf16Range{0, 2}));
  // Committing without a range also replaces the marked text. The character is three bytes in
  // UTF-8 but one UTF-16 unit, so the input method sees the caret at 1.
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.replace_text_in_range(std::nullopt, "\xE3\x81\xAB", cx); });
  EXPECT_FALSE(read(e).ime_marked_range());
  EXPECT_EQ(read(e).ime_selected_range(), (glaze::InputSelection{{1, 1}, false}));
  // Both composition updates and the commit fold into a single undo entry.
  EXPECT_EQ(read(e).core().undo_stack().size(), 1u);
  edit(e, [](Editor& ed, Context<Editor>& cx) { ed.set_read_only(true); ed.replace_text_in_range(std::nullopt, "no", cx); });
  EXPECT_EQ(read(e).text(), "\xE3\x81\xAB");
}

}  // namespace editor_test
}  // namespace
}  // namespace halvo::editor
