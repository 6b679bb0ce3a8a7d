// The text field on the framework's test platform: keys through the real key dispatch, the
// input method through the window's input handler, pastes through the test clipboard.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <tuple>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/input/field_directory.h"
#include "ui/input/text_input.h"
#include "ui/input/semantic_selection.h"

namespace halvo::input {
namespace {
namespace text_input_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

struct FakePane final : TerminalPaneLink {
  std::vector<std::string> submitted, pasted, keys;
  bool holds_input = false;
  glaze::EntityId pane_id() const override { return {1, 77}; }
  bool alive(App&) const override { return true; }
  bool foreground_holds_input(App&) const override { return holds_input; }
  void submit_input(std::string bytes, App&) override { submitted.push_back(std::move(bytes)); }
  void paste_text(std::string text, App&) override { pasted.push_back(std::move(text)); }
  bool send_keystroke(const glaze::Keystroke& k, Window&, App&) override {
    keys.push_back(k.key);
    return true;
  }
  bool send_key_event(const glaze::KeyDownEvent& e, Window&, App&) override {
    keys.push_back("event:" + e.keystroke.key);
    return e.keystroke.modifiers.control;
  }
};

class TextInputTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    field = with([](App& app) {
      app.bind_keys(text_input_key_bindings());
      return app.new_entity<TextInput>([](Context<TextInput>& cx) { return TextInput::create("Search", cx); });
    });
    open([this](Window&, App&) {
      auto root = glaze::div().size_full().child(glaze::div().w(glaze::Length::px(width)).child(field));
      if (scene) return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(std::move(root)))
                                                    .root()
                                                    .snapshot(window_node()));
      return glaze::into_any_element(std::move(root));
    });
    focus();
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
  void focus() {
    update_window([&](Window& w, App& app) { w.focus(field.read(app).focus_handle().id()); });
    frame();
  }
  template <typename F>
  auto edit(F&& f) {
    return with([&](App& app) { return field.update(app, f); });
  }
  template <typename F>
  auto in_window(F&& f) {
    return update_window([&](Window& w, App& app) {
      return field.update(app, [&](TextInput& t, Context<TextInput>& cx) { return f(t, w, cx); });
    });
  }
  const TextInput& read() {
    return with([&](App& app) -> const TextInput& { return field.read(app); });
  }
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    native->simulate_frame_request();
  }
  void type(const std::string& text) {
    native->input_handler()->replace_range(std::nullopt, text);
    native->simulate_frame_request();
  }
  std::string text() { return std::string(read().text()); }
  ByteRange selection() { return read().selected_range(); }

  // Collects every `E` the field emits while the returned probe lives.
  template <typename E, typename F>
  auto listen(F on_event) {
    return with([&](App& app) {
      auto probe = app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
      auto subscription = probe.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        return cx.template subscribe<E>(field, [on_event](glaze::test::RootView&, const glaze::Entity<TextInput>&,
                                                          const E& e, Context<glaze::test::RootView>&) { on_event(e); });
      });
      return std::pair{std::move(probe), std::move(subscription)};
    });
  }

  float width = 300;
  glaze::Entity<TextInput> field;
  semantic::SemanticSceneHandle scene;
};

const glaze::Modifiers kShift{.shift = true};
const glaze::Modifiers kControl{.control = true};

TEST_F(TextInputTest, ANewFieldIsEmptySingleLineAndUnmasked) {
  const TextInput& f = read();
  EXPECT_EQ(f.text(), "");
  EXPECT_FALSE(f.is_composing());
  EXPECT_FALSE(f.multiline());
  EXPECT_FALSE(f.masked());
  EXPECT_EQ(f.placeholder(), "Search");
  // The caret of the empty, focused field sits at its left edge.
  auto caret = native->input_handler()->bounds_of_range({0, 0});
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->origin.x, f.viewport()->origin.x);
  EXPECT_EQ(caret->size.width, 0);
}

TEST_F(TextInputTest, EditingKeysStepOverGraphemeClustersByBytes) {
  const std::string accent = "e\xCC\x81";
  const std::string emoji = "\xF0\x9F\x98\x80";
  type("a" + accent + emoji + "b");
  EXPECT_EQ(selection(), (ByteRange{9, 9}));
  struct Step {
    std::string key;
    glaze::Modifiers mods;
    std::string text;
    ByteRange selection;
    bool reversed;
  };
  const std::string all = "a" + accent + emoji + "b";
  const std::vector<Step> steps = {
      {"left", {}, all, {8, 8}, false},
      {"left", {}, all, {4, 4}, false},         // over the emoji's four bytes
      {"shift-left", {}, all, {1, 4}, true},    // over e and its accent together
      {"shift-right", {}, all, {4, 4}, true},   // the head meets the anchor: still reversed
      {"shift-right", {}, all, {4, 8}, false},
      {"left", {}, all, {4, 4}, false},         // a selection collapses to its start
      {"backspace", {}, "a" + emoji + "b", {1, 1}, false},
      {"delete", {}, "ab", {1, 1}, false},
      {"home", {}, "ab", {0, 0}, false},
      {"backspace", {}, "ab", {0, 0}, false},   // nothing before the caret
      {"end", {}, "ab", {2, 2}, false},
      {"delete", {}, "ab", {2, 2}, false},      // nothing after it
      {"secondary-a", {}, "ab", {0, 2}, false},
  };
  for (const Step& s : steps) {
    if (s.key == "shift-left")
      press("left", kShift);
    else if (s.key == "shift-right")
      press("right", kShift);
    else if (s.key == "secondary-a")
      press("a", kControl);
    else
      press(s.key, s.mods);
    EXPECT_EQ(text(), s.text) << s.key;
    EXPECT_EQ(selection(), s.selection) << s.key;
    EXPECT_EQ(read().selection_reversed(), s.reversed) << s.key;
  }
}

TEST_F(TextInputTest, SetTextAndDraftsLandOnBoundaries) {
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_text("hello", cx); });
  EXPECT_EQ(selection(), (ByteRange{5, 5}));
  // An anchor inside a two-byte character moves to its start.
  halvo::Draft draft{"h\xC3\xA9llo", {2, 0}, 0};
  EXPECT_TRUE(edit([&](TextInput& f, Context<TextInput>& cx) { return f.restore_draft(draft, cx); }));
  EXPECT_EQ(selection(), (ByteRange{0, 1}));
  EXPECT_TRUE(read().selection_reversed());
  EXPECT_EQ(read().selection_anchor_head(), (std::pair<std::size_t, std::size_t>{1, 0}));
  // A composition in progress is never overwritten.
  in_window([](TextInput& f, Window& w, Context<TextInput>& cx) { f.replace_and_mark_range(std::nullopt, "k", std::nullopt, w, cx); });
  EXPECT_FALSE(edit([&](TextInput& f, Context<TextInput>& cx) { return f.restore_draft(halvo::Draft{"x", {}, 0}, cx); }));
}

// A field takes a paste without the control characters it cannot hold; the rest arrives.
TEST_F(TextInputTest, PasteFollowsTheFieldKindAndLeavesOutControlCharacters) {
  struct Case {
    bool multiline;
    std::string clipboard;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {false, "ls\r\nrm -rf x\rcd\ny", "ls rm -rf x cd y"},
      {false, "tab\tkept", "tab\tkept"},
      {false, "evil\x1b[201~", "evil[201~"},
      {false, std::string("nul\0end\x7f", 8) + "c1\xc2\x9b!\xc2\xa0\u00e9", "nulendc1!\xc2\xa0\u00e9"},
      {true, "two\nlines", "two\nlines"},
      {true, "crlf\r\ncr\rtab\tkept", "crlf\ncr\ntab\tkept"},
      {true, std::string("nul\0esc\x1b[2Jbel\x07" "bs\x08" "del\x7f", 22) + "c1\xc2\x9b!\xc2\xa0\u00e9\n",
       "nulesc[2Jbelbsdelc1!\xc2\xa0\u00e9\n"},
  };
  for (const Case& c : cases) {
    edit([&](TextInput& f, Context<TextInput>& cx) {
      f.set_text("", cx);
      if (c.multiline) f.set_multiline_font(".SystemUIFont", 14, cx);
    });
    frame();
    platform->write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{c.clipboard, std::nullopt}}});
    press("v", kControl);
    EXPECT_EQ(text(), c.expected) << c.clipboard;
  }
}

TEST_F(TextInputTest, CopyOfAMaskedFieldLeavesTheClipboardAlone) {
  type("secret");
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(true, cx); });
  frame();
  press("a", kControl);
  press("c", kControl);
  EXPECT_FALSE(platform->read_from_clipboard().has_value());
  press("x", kControl);
  EXPECT_EQ(text(), "secret");
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(false, cx); });
  frame();
  press("a", kControl);
  press("c", kControl);
  EXPECT_EQ(platform->read_from_clipboard()->text(), "secret");
}

TEST_F(TextInputTest, EnterSubmitsACopyAndKeepsTheText) {
  std::vector<std::string> submitted, changed;
  auto on_submit = listen<InputSubmitted>([&](const InputSubmitted& e) { submitted.push_back(e.text); });
  auto on_change = listen<InputChanged>([&](const InputChanged& e) { changed.push_back(e.text); });
  type("hi");
  press("enter");
  EXPECT_EQ(submitted, std::vector<std::string>{"hi"});
  EXPECT_EQ(changed, std::vector<std::string>{"hi"});
  EXPECT_EQ(text(), "hi");
}

// A change hands its subscribers the field's own bytes, and a text a subscriber keeps stays what
// it was when later keys change the field.
TEST_F(TextInputTest, AChangeSharesTheFieldsTextAndAKeptChangeStaysAsItWas) {
  std::vector<InputChanged> changes;
  auto on_change = listen<InputChanged>([&](const InputChanged& e) { changes.push_back(e); });
  type("ab");
  type("c");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].text.view(), "ab");
  EXPECT_EQ(changes[1].text.view(), "abc");
  EXPECT_EQ(changes[1].text.view().data(), read().text().data());
  press("backspace");
  EXPECT_EQ(changes[1].text.view(), "abc");
  EXPECT_EQ(text(), "ab");
}

// The address-field option: the program's text (a page's address) is taken whole by the click
// that enters the field, and the next click places the caret; typed text, or a field without the
// option, places the caret at once.
TEST_F(TextInputTest, AnEntryClickSelectsTheProgramsTextWholeWhereTheOptionIsOn) {
  constexpr std::string_view kAddress = "https://example.com/page";
  // Where `index` is drawn: the window's input handler answers only for a focused field.
  const auto point_at = [&](std::size_t index) {
    frame();
    const TextInput& f = read();
    const auto& line = *f.painted_line();
    return glaze::Point<float>{f.viewport()->origin.x + line.line.layout->x_for_index(index),
                               f.viewport()->origin.y + 5};
  };
  const auto press_at = [&](std::size_t index) {
    const auto point = point_at(index);
    native->simulate_input(glaze::MouseMoveEvent{point, std::nullopt, {}});
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, point, {}, 1, false});
    native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, point, {}, 1});
  };
  const auto blur = [&] { update_window([](Window& w, App&) { w.focus(std::nullopt); }); };
  const ByteRange whole{0, kAddress.size()}, caret{8, 8};
  struct Case {
    const char* name;
    bool option;
    bool typed;        // the text was typed rather than put there by the program
    bool unfocused;    // the field loses focus before the first click
    ByteRange first, second;
  };
  const Case cases[] = {
      {"the program's text, focused", true, false, false, whole, caret},
      {"the program's text, unfocused", true, false, true, whole, caret},
      {"typed text", true, true, true, caret, caret},
      {"without the option", false, false, true, caret, caret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edit([&](TextInput& f, Context<TextInput>& cx) {
      f.set_select_all_on_entry_click(c.option);
      f.set_text("", cx);
    });
    focus();
    if (c.typed) type(std::string(kAddress));
    else edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text(kAddress, cx); });
    if (c.unfocused) blur();
    press_at(8);
    EXPECT_EQ(selection(), c.first);
    press_at(8);
    EXPECT_EQ(selection(), c.second);
  }

  // Leaving the field and clicking back takes the address whole again; so does the first click
  // after the program put a new address there; an edit makes the text the user's.
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_select_all_on_entry_click(true);
    f.set_text(kAddress, cx);
  });
  press_at(8);
  press_at(8);
  blur();
  press_at(8);
  EXPECT_EQ(selection(), whole);
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text("https://example.org/other", cx); });
  press_at(8);
  EXPECT_EQ(selection(), (ByteRange{0, 25}));
  press_at(3);
  type("p");
  blur();
  press_at(8);
  EXPECT_EQ(selection(), caret);

  // A drag from the entry click selects from where it was pressed, as any drag does.
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text(kAddress, cx); });
  blur();
  const auto from = point_at(8), to = point_at(12);
  native->simulate_input(glaze::MouseMoveEvent{from, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, from, {}, 1, false});
  EXPECT_EQ(selection(), whole);
  native->simulate_input(glaze::MouseMoveEvent{to, glaze::MouseButton::Left, {}});
  EXPECT_EQ(selection(), (ByteRange{8, 12}));
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, to, {}, 1});
}

TEST_F(TextInputTest, ALinkedFieldParksItsDraftAndFeedsThePane) {
  type("abc");
  auto pane = std::make_shared<FakePane>();
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_terminal_link(pane, cx); });
  frame();
  EXPECT_EQ(read().text(), "abc");
  EXPECT_EQ(read().live_text(), "");
  type("ls");
  EXPECT_EQ(pane->submitted, std::vector<std::string>{"ls"});
  EXPECT_EQ(read().live_text(), "");
  press("backspace");
  press("enter");
  EXPECT_EQ(pane->keys, (std::vector<std::string>{"backspace", "enter"}));
  // A peer's text that would run commands of its own never reaches the terminal.
  edit([](TextInput& f, Context<TextInput>& cx) { f.replace_text_in_range(std::nullopt, "x\nrm -rf ~", cx); });
  EXPECT_EQ(pane->submitted.size(), 1u);
  platform->write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{"two\nlines", std::nullopt}}});
  press("v", kControl);
  EXPECT_EQ(pane->pasted, std::vector<std::string>{"two\nlines"});
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_terminal_link(nullptr, cx); });
  EXPECT_EQ(read().live_text(), "abc");
  EXPECT_EQ(selection(), (ByteRange{3, 3}));
}

TEST_F(TextInputTest, ABareControlCInterruptsTheOwningPanesForegroundCommand) {
  auto pane = std::make_shared<FakePane>();
  edit([&](TextInput& f, Context<TextInput>&) { f.set_interrupt_target(pane); });
  press("c", kControl);
  EXPECT_TRUE(pane->keys.empty());  // nothing runs in the foreground
  pane->holds_input = true;
  press("c", kControl);
  EXPECT_EQ(pane->keys, std::vector<std::string>{"event:c"});
  type("ab");
  press("left", kShift);
  press("c", kControl);  // with a selection it is the field's Copy
  EXPECT_EQ(pane->keys.size(), 1u);
  EXPECT_EQ(platform->read_from_clipboard()->text(), "b");
  press("right");
  press("c", kControl);  // text without a selection: the command is interrupted
  EXPECT_EQ(pane->keys.size(), 2u);
}

TEST_F(TextInputTest, ALinkedFieldWritesDraftsIntoItsParkedDraft) {
  type("keep");
  auto pane = std::make_shared<FakePane>();
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_terminal_link(pane, cx);
    f.set_text("parked", cx);
    EXPECT_TRUE(f.restore_draft(halvo::Draft{"draft", {5, 1}, 0}, cx));
  });
  EXPECT_EQ(read().text(), "draft");
  EXPECT_EQ(read().live_text(), "");
  // A cancelled composition leaves nothing behind in a linked field.
  in_window([](TextInput& f, Window& w, Context<TextInput>& cx) {
    f.replace_and_mark_range(std::nullopt, "ko", std::nullopt, w, cx);
    f.unmark(w, cx);
  });
  EXPECT_EQ(read().live_text(), "");
  EXPECT_TRUE(pane->submitted.empty());
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_terminal_link(nullptr, cx); });
  EXPECT_EQ(text(), "draft");
  EXPECT_EQ(read().selection_anchor_head(), (std::pair<std::size_t, std::size_t>{5, 1}));
}

// The retained composer draft follows the field through its observers; a linked field's
// parked draft emptied by a submission must tell them, or the sent line comes back after a start.
TEST_F(TextInputTest, ALinkedFieldTellsItsObserversWhenItsParkedDraftChanges) {
  type("sent line");
  auto pane = std::make_shared<FakePane>();
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_terminal_link(pane, cx); });
  int heard = 0;
  auto probe = with([&](App& app) {
    auto root = app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    auto subscription = root.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
      return cx.observe(field, [&heard](glaze::test::RootView&, const auto&, Context<glaze::test::RootView>&) { ++heard; });
    });
    return std::pair{std::move(root), std::move(subscription)};
  });
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text("", cx); });
  frame();
  EXPECT_EQ(read().text(), "");
  EXPECT_GE(heard, 1);
  const int after_change = heard;
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text("", cx); });
  frame();
  EXPECT_EQ(heard, after_change) << "an unchanged parked draft is no news";
}

// Text typed into a linked field goes to the program and leaves the field as it was: nothing
// redraws for it (its echo draws the pane), unless a composition that showed in the field ends.
TEST_F(TextInputTest, ALinkedFieldDrawsNothingForKeysThatGoToTheProgram) {
  auto pane = std::make_shared<FakePane>();
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_terminal_link(pane, cx); });
  frame();
  int heard = 0;
  auto probe = with([&](App& app) {
    auto root = app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    auto subscription = root.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
      return cx.observe(field, [&heard](glaze::test::RootView&, const auto&, Context<glaze::test::RootView>&) { ++heard; });
    });
    return std::pair{std::move(root), std::move(subscription)};
  });
  edit([](TextInput& f, Context<TextInput>& cx) { f.replace_text_in_range(std::nullopt, "a", cx); });
  frame();
  EXPECT_EQ(pane->submitted, std::vector<std::string>{"a"});
  EXPECT_EQ(heard, 0);
  in_window([](TextInput& f, Window& w, Context<TextInput>& cx) {
    f.replace_and_mark_range(std::nullopt, "k", std::nullopt, w, cx);
  });
  const int composing = heard;
  edit([](TextInput& f, Context<TextInput>& cx) { f.replace_text_in_range(std::nullopt, "ka", cx); });
  frame();
  EXPECT_EQ(pane->submitted, (std::vector<std::string>{"a", "ka"}));
  EXPECT_GT(heard, composing);
  EXPECT_EQ(read().live_text(), "");
}

TEST_F(TextInputTest, PeerTextWithControlCharactersIsRefused) {
  auto refused = edit([](TextInput& f, Context<TextInput>& cx) { return f.replace_text_from_peer(std::nullopt, "a\x1b", cx); });
  EXPECT_FALSE(refused);
  EXPECT_EQ(text(), "");
  EXPECT_TRUE(edit([](TextInput& f, Context<TextInput>& cx) { return f.replace_text_from_peer(std::nullopt, "ok", cx); }));
  EXPECT_EQ(text(), "ok");
}

TEST_F(TextInputTest, CompositionsMarkTheInsertedSpanAndCommitOrCancel) {
  type("ab");
  press("left");
  ASSERT_NE(native->input_handler(), nullptr);
  const auto handler = [&] { return native->input_handler(); };  // a new one after every frame
  handler()->replace_and_mark_range(std::nullopt, "xy", std::nullopt);
  EXPECT_EQ(text(), "axyb");
  EXPECT_EQ(handler()->marked_range(), (glaze::Utf16Range{1, 3}));
  press("left");  // the input method owns the keys while composing
  EXPECT_EQ(selection(), (ByteRange{3, 3}));
  handler()->replace_range(std::nullopt, "Z");
  EXPECT_EQ(text(), "aZb");
  EXPECT_FALSE(handler()->marked_range().has_value());
  handler()->replace_and_mark_range(std::nullopt, "q", std::nullopt);
  handler()->replace_and_mark_range(std::nullopt, "", std::nullopt);
  EXPECT_EQ(text(), "aZb");
  EXPECT_FALSE(read().is_composing());
}

TEST_F(TextInputTest, AMaskedFieldTellsTheInputMethodNothingOfItsText) {
  type("a\xF0\x9F\x98\x80" "b");
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(true, cx); });
  frame();
  EXPECT_EQ(native->input_handler()->content_purpose(), glaze::InputPurpose::Password);
  std::optional<glaze::Utf16Range> adjusted;
  auto text = in_window([&](TextInput& f, Window& w, Context<TextInput>& cx) { return f.text_in_range({0, 4}, adjusted, w, cx); });
  EXPECT_FALSE(text.has_value());
  // Bounds of the emoji (UTF-16 1..3) start at the second bullet.
  auto bounds = native->input_handler()->bounds_of_range({1, 3});
  ASSERT_TRUE(bounds);
  const auto& line = *read().painted_line();
  EXPECT_FLOAT_EQ(bounds->origin.x, line.line.layout->x_for_index(3));
  EXPECT_FLOAT_EQ(bounds->size.width, line.line.layout->x_for_index(6) - line.line.layout->x_for_index(3));
  // A point within the second bullet maps to the emoji's start.
  const float mid = (line.line.layout->x_for_index(3) + line.line.layout->x_for_index(6)) / 2;
  auto index = in_window([&](TextInput& f, Window& w, Context<TextInput>& cx) { return f.index_at_point({mid, 5}, w, cx); });
  EXPECT_EQ(index, 1u);
}

TEST_F(TextInputTest, ALongSingleLineStaysAtTheLeftEdgeAndIsClipped) {
  width = 60;
  frame();
  type(std::string(80, 'w'));
  const TextInput& f = read();
  ASSERT_TRUE(f.painted_line() && f.viewport());
  const auto& view = *f.viewport();
  const auto& layout = *f.painted_line()->line.layout;
  // The caret after the last character lies where the line puts it, past the right edge.
  auto caret = native->input_handler()->bounds_of_range({80, 80});
  ASSERT_TRUE(caret);
  EXPECT_FLOAT_EQ(caret->origin.x, view.origin.x + layout.x_for_index(80));
  EXPECT_GT(caret->origin.x, view.origin.x + view.size.width);
  // The first character is still drawn at the left edge.
  auto first = native->input_handler()->bounds_of_range({0, 1});
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->origin.x, view.origin.x);
  // A press at the right edge lands on the character drawn there, not at the end of the text.
  const float edge = view.origin.x + view.size.width - 1;
  native->simulate_input(glaze::MouseMoveEvent{{edge, view.origin.y + 5}, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, {edge, view.origin.y + 5}, {}, 1, false});
  EXPECT_EQ(selection().start, layout.closest_index_for_x(view.size.width - 1));
  EXPECT_LT(selection().start, 78u);
}

TEST_F(TextInputTest, VerticalMovesKeepTheColumnOfTheFirstMove) {
  edit([](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    f.set_text("abcdef\nab\nabcdef", cx);
    f.move_to(5, cx);
  });
  frame();
  frame();
  press("down");
  EXPECT_EQ(selection().start, 9u);  // the end of the short line
  press("down");
  EXPECT_EQ(selection().start, 15u);  // back to column 5
  press("up", kShift);
  EXPECT_EQ(selection(), (ByteRange{9, 15}));
}

TEST_F(TextInputTest, AGrowingFieldAsksForUpToSixRows) {
  std::vector<float> heights;
  auto on_height = listen<InputHeightChanged>([&](const InputHeightChanged& e) { heights.push_back(e.height); });
  edit([](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    f.set_text("1\n2\n3\n4\n5\n6\n7", cx);
  });
  frame();
  frame();
  ASSERT_FALSE(heights.empty());
  const float line = read().multiline_layout()->line_height;
  EXPECT_FLOAT_EQ(heights.back(), 6 * line);
  frame();
  EXPECT_FLOAT_EQ(read().scroll_y(), line);  // the caret's row 7 sits at the bottom
}

// A field is found again by the id it named itself with, in its own window's directory only, and
// only while it lives.
TEST_F(TextInputTest, AFieldIsFoundByItsSemanticIdWhileItLives) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  ASSERT_FALSE(edit([&](TextInput& f, Context<TextInput>& cx) { return f.set_semantic_id(scene, "settings.input.model", cx); }));
  auto& directory = FieldDirectory::of(scene.get());
  auto found = directory.find("settings.input.model");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entity_id(), field.entity_id());
  EXPECT_FALSE(directory.find("settings.input.other"));
  EXPECT_FALSE(FieldDirectory::of(this).find("settings.input.model")) << "another window's directory";

  auto dropped = with([&](App& app) {
    auto made = app.new_entity<TextInput>([](Context<TextInput>& cx) { return TextInput::create("", cx); });
    made.update(app, [&](TextInput& f, Context<TextInput>& cx) { (void)f.set_semantic_id(scene, "notes-gallery.search", cx); });
    return made.downgrade();
  });
  frame();  // a dropped entity is released once the app settles
  EXPECT_FALSE(dropped.upgrade());
  EXPECT_FALSE(directory.find("notes-gallery.search"));
}

TEST_F(TextInputTest, TheSemanticSceneDescribesTheFieldAndItsText) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  auto refused = edit([&](TextInput& f, Context<TextInput>& cx) { return f.set_semantic_id(scene, std::string(252, 'k'), cx); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, semantic::SceneErrorKind::InvalidAuthorId);
  EXPECT_FALSE(edit([&](TextInput& f, Context<TextInput>& cx) { return f.set_semantic_id(scene, std::string(251, 'k'), cx); }));
  EXPECT_FALSE(edit([&](TextInput& f, Context<TextInput>& cx) { return f.set_semantic_id(scene, "halvo.field.chat", cx); }));
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_semantic_label("Message", cx); });
  type("hi");
  frame();
  frame();
  ASSERT_TRUE(scene->latest());
  const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  const auto& nodes = tree->checked.tree.nodes;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].author_id, "halvo.window");
  EXPECT_EQ(nodes[1].author_id, "halvo.field.chat");
  EXPECT_EQ(nodes[1].label, "Message");
  EXPECT_EQ(nodes[1].value, "hi");
  EXPECT_EQ(nodes[1].role, static_cast<std::uint8_t>(semantic::Role::TextInput));
  EXPECT_EQ(nodes[2].author_id, "halvo.field.chat.text");
  EXPECT_EQ(nodes[2].text_run->character_lengths, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(tree->checked.tree.focus, nodes[1].id);
  EXPECT_EQ(nodes[1].text_selection, (semantic::SemanticSelection{nodes[2].id, 2, nodes[2].id, 2}));

  // Right-to-left text is read as a right-to-left run, every letter where it was painted (the
  // first one rightmost), alone or inside a left-to-right line.
  struct Bidi {
    std::string text;
    semantic::TextDirection direction;
    std::size_t characters, first_letter, last_letter;
  };
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  for (const Bidi& c : {Bidi{shalom, semantic::TextDirection::RightToLeft, 4, 0, 3},
                        Bidi{"a " + shalom + " b", semantic::TextDirection::LeftToRight, 8, 2, 5}}) {
    edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text(c.text, cx); });
    frame();
    frame();
    tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
    ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
    const auto& run = *tree->checked.tree.nodes[2].text_run;
    EXPECT_EQ(tree->checked.tree.nodes[2].value, c.text);
    EXPECT_EQ(run.text_direction, c.direction) << c.text;
    ASSERT_EQ(run.character_positions->size(), c.characters);
    EXPECT_GT(run.character_positions->at(c.first_letter), run.character_positions->at(c.last_letter)) << c.text;
    for (float w : *run.character_widths) EXPECT_GT(w, 0) << c.text;
  }
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_text("hi", cx); });

  // Masked: the value goes and the role says password; nothing of the text is exported.
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(true, cx); });
  frame();
  frame();
  tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  ASSERT_EQ(tree->checked.tree.nodes.size(), 2u);
  EXPECT_FALSE(tree->checked.tree.nodes[1].value.has_value());
  EXPECT_EQ(tree->checked.tree.nodes[1].role, static_cast<std::uint8_t>(semantic::Role::PasswordInput));
}

TEST_F(TextInputTest, InputMethodBoundsFollowTheRowsOfAGrowingField) {
  width = 70;
  edit([](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    f.set_text("wrap wrap wrap wrap\n2\n3\n4\n5\n6\n7\n8", cx);
  });
  frame();
  frame();
  frame();
  const TextInput& f = read();
  ASSERT_TRUE(f.multiline_layout());
  const auto& rows = f.multiline_layout()->rows;
  ASSERT_GT(rows.size(), 8u);
  ASSERT_EQ(rows[1].line, 0u);  // the first line wrapped
  const std::size_t wrap = rows[1].start;
  const float line = f.multiline_layout()->line_height;
  const std::size_t units = utf8_to_utf16(f.text(), wrap);
  // A caret exactly at the soft-wrap point sits on the following row; a row scrolled out of the
  // field has no bounds.
  ASSERT_GT(f.scroll_y(), line);
  EXPECT_FALSE(native->input_handler()->bounds_of_range({0, 0}).has_value());
  edit([](TextInput& t, Context<TextInput>& cx) { t.move_to(0, cx); });
  frame();
  frame();
  auto caret = native->input_handler()->bounds_of_range({units, units});
  ASSERT_TRUE(caret);
  EXPECT_FLOAT_EQ(caret->origin.y, read().viewport()->origin.y - read().scroll_y() + line);
  EXPECT_FLOAT_EQ(caret->origin.x, read().viewport()->origin.x);
}

TEST_F(TextInputTest, AGrowingFieldReportsItsPaintedRows) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    EXPECT_FALSE(f.set_semantic_id(scene, "notes.title", cx));
    f.set_text("one\ntwo", cx);
    f.move_to(5, cx);
    f.select_to(1, cx);
  });
  frame();
  frame();
  ASSERT_TRUE(scene->latest());
  const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  const auto& nodes = tree->checked.tree.nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[1].role, static_cast<std::uint8_t>(semantic::Role::MultilineTextInput));
  EXPECT_EQ(nodes[2].author_id, "notes.title.text.0");
  EXPECT_EQ(nodes[2].value, "one");
  EXPECT_EQ(nodes[3].author_id, "notes.title.text.1");
  EXPECT_EQ(nodes[3].value, "two");
  // Reversed: the anchor is on the second row, the focus on the first.
  EXPECT_EQ(nodes[1].text_selection, (semantic::SemanticSelection{nodes[3].id, 1, nodes[2].id, 1}));
}

// An edit shapes again only the lines it touched; the rows are those of the whole text laid out
// afresh, whatever the edit: inside a line, a line break, a joined line, a paste of lines, a
// composition, two edits before one frame, many lines joined, and emptying the field.
TEST_F(TextInputTest, AnEditKeepsTheRowsOfTheLinesItDidNotTouch) {
  width = 160;
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_multiline_font(".SystemUIFont", 14, cx); });
  std::string text;
  for (int i = 0; i < 30; ++i) text += fmt::format("line {} holds words that wrap in a narrow field {}\n", i, i);
  edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text(text, cx); });
  frame();
  frame();
  const auto rows_of = [&] {
    std::vector<std::tuple<std::size_t, std::size_t, bool, std::size_t, std::size_t, std::size_t>> rows;
    for (const InputRow& row : read().multiline_layout()->rows)
      rows.emplace_back(row.start, row.end, row.ends_with_newline, row.index, row.line, row.line_start);
    return rows;
  };
  struct Step {
    const char* what;
    std::function<void(TextInput&, Window&, Context<TextInput>&)> edit;
  };
  const auto at = [](std::size_t offset, std::string inserted) {
    return [offset, inserted](TextInput& f, Window&, Context<TextInput>& cx) {
      f.move_to(offset, cx);
      f.replace_text_in_range(std::nullopt, inserted, cx);
    };
  };
  const std::vector<Step> steps = {
      {"letters inside a line", at(80, "WWWWWWWWWWWW")},
      {"a line break", at(200, "\n")},
      {"a joined line", [](TextInput& f, Window&, Context<TextInput>& cx) {
         f.move_to(200, cx);
         f.select_to(201, cx);
         f.replace_text_in_range(std::nullopt, "", cx);
       }},
      {"a paste of lines", at(400, "pasted\nlines of text that wrap once or twice in the field\n")},
      {"a composition", [](TextInput& f, Window& w, Context<TextInput>& cx) {
         f.move_to(600, cx);
         f.replace_and_mark_range(std::nullopt, "WWW WWW", std::nullopt, w, cx);
       }},
      {"its end", [](TextInput& f, Window& w, Context<TextInput>& cx) { f.unmark(w, cx); }},
      {"the end", at(std::string::npos, "last")},
      {"the first line and a later one before a frame", [at](TextInput& f, Window& w, Context<TextInput>& cx) {
         at(0, "first ")(f, w, cx);
         at(900, "\nbroken\n")(f, w, cx);
       }},
      {"lines joined across the field", [](TextInput& f, Window&, Context<TextInput>& cx) {
         f.move_to(150, cx);
         f.select_to(1000, cx);
         f.replace_text_in_range(std::nullopt, "", cx);
       }},
      {"nothing left", [](TextInput& f, Window&, Context<TextInput>& cx) {
         f.move_to(0, cx);
         f.select_to(std::string::npos, cx);
         f.replace_text_in_range(std::nullopt, "", cx);
       }},
  };
  for (const Step& step : steps) {
    in_window([&](TextInput& f, Window& w, Context<TextInput>& cx) { step.edit(f, w, cx); });
    // The rows of the frame that drew the edit (a later frame starts from them again).
    frame();
    ASSERT_TRUE(read().multiline_layout()) << step.what;
    ASSERT_EQ(read().multiline_layout()->text, read().text()) << step.what;
    const auto kept = rows_of();
    // Masking and unmasking drops every layout: the next frame shapes the whole text.
    edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(true, cx); });
    edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(false, cx); });
    frame();
    frame();
    EXPECT_EQ(kept, rows_of()) << step.what;
  }
}

// The scene of a multi-line field is valid at every caret and selection: an empty field, a line
// Shift+Enter just opened, blank lines between lines, rows scrolled out of the field and rows
// wrapped inside one long line.
// A multi-line field holding a row its run cannot carry (a grapheme longer than the native
// encoding takes) is left out of the window's tree, which is still published, frame after frame;
// the field is described again once the row is gone. Right-to-left rows, alone or behind an
// override mark, are described.
TEST_F(TextInputTest, AMultiLineRowItsRunCannotCarryLeavesOnlyTheFieldOut) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    EXPECT_FALSE(f.set_semantic_id(scene, "notes.title", cx));
  });
  std::string cluster = "a";
  for (int i = 0; i < 130; ++i) cluster += "\xCC\x81";  // 261 bytes in one grapheme
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  struct Case {
    std::string text;
    bool described;
  };
  std::uint64_t last_generation = 0;
  for (const Case& c : {Case{"one\ntwo", true}, Case{"one\n" + cluster + "\ntwo", false}, Case{cluster, false},
                        Case{shalom + "\nab", true}, Case{"\xE2\x80\xAE" "abc\ndef", true}, Case{"one\ntwo", true}}) {
    edit([&](TextInput& f, Context<TextInput>& cx) { f.set_text(c.text, cx); });
    frame();
    frame();
    ASSERT_TRUE(scene->latest());
    const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
    ASSERT_TRUE(tree) << c.text << ": " << std::get<semantic::SceneError>(scene->latest()->outcome).text();
    EXPECT_GT(tree->checked.tree.generation, last_generation) << c.text;
    last_generation = tree->checked.tree.generation;
    std::vector<std::string> keys;
    for (const auto& node : tree->checked.tree.nodes) keys.push_back(node.author_id);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "halvo.window") << c.text;
    if (!c.described) {
      EXPECT_EQ(keys, std::vector<std::string>{"halvo.window"}) << c.text;
      EXPECT_TRUE(read().painted_rows().empty()) << c.text;
      continue;
    }
    ASSERT_GE(keys.size(), 4u) << c.text;
    EXPECT_EQ(keys[1], "notes.title") << c.text;
    EXPECT_EQ(keys[2], "notes.title.text.0") << c.text;
    EXPECT_EQ(tree->checked.tree.nodes[1].value, c.text);
  }
}

TEST_F(TextInputTest, AMultiLineFieldIsDescribedAtEveryCaretAndSelection) {
  width = 90;
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    f.break_lines_on_shift_enter(cx);
    EXPECT_FALSE(f.set_semantic_id(scene, "notes.bar", cx));
  });
  const auto captured = [&](const std::string& what) {
    frame();
    frame();
    frame();
    ASSERT_TRUE(scene->latest()) << what;
    const auto* error = std::get_if<semantic::SceneError>(&scene->latest()->outcome);
    EXPECT_FALSE(error) << what << ": " << (error ? error->text() : "");
  };
  captured("empty");
  type("note");
  press("enter", kShift);
  ASSERT_EQ(text(), "note\n");
  captured("after Shift+Enter");
  const std::vector<std::string> texts = {"", "a\n", "a\n\nb\n", "1\n2\n3\n4\n5\n6\n7\n8\n9",
                                          "one long line of words that wraps in the field\n"};
  for (const std::string& t : texts) {
    for (std::size_t anchor = 0; anchor <= t.size(); ++anchor)
      for (std::size_t head = 0; head <= t.size(); head += (head + 1 < t.size() ? 3 : 1)) {
        edit([&](TextInput& f, Context<TextInput>& cx) {
          f.set_text(t, cx);
          f.move_to(anchor, cx);
          f.select_to(head, cx);
        });
        captured(fmt::format("{:?} from {} to {}", t, anchor, head));
      }
  }
}

// Assistive technology names characters of the runs the field published; they land in the text
// on grapheme clusters, a selection may end after a run's last character, and anything not
// shown is refused with its reason.
TEST_F(TextInputTest, AnAccessibilitySelectionMapsBackThroughThePublishedRuns) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  edit([&](TextInput& f, Context<TextInput>& cx) {
    f.set_multiline_font(".SystemUIFont", 14, cx);
    EXPECT_FALSE(f.set_semantic_id(scene, "notes.title", cx));
    f.set_text("cafe\xCC\x81\nxy", cx);
  });
  frame();
  frame();
  const auto row = [](int n) { return *semantic::node_id_from_key("notes.title.text." + std::to_string(n)); };
  struct Case {
    semantic::SemanticSelection asked;
    std::optional<std::string> refused;
    ByteRange range;
  };
  const Case cases[] = {
      {{row(0), 3, row(1), 1}, std::nullopt, {3, 8}},   // from the accented e to before the y
      {{row(1), 1, row(0), 0}, std::nullopt, {0, 8}},   // reversed
      // A row's character count is one past its last character: no character is there.
      {{row(1), 2, row(0), 0}, std::string(kSelectionOutsideRow), {0, 8}},
      {{*semantic::node_id_from_key("notes.body.text.0"), 0, row(0), 0}, std::string(kSelectionUncapturedRow), {0, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit([&](TextInput& f, Context<TextInput>& cx) { return select_from_peer(f, c.asked, cx); }), c.refused);
    EXPECT_EQ(selection(), c.range);
    // Each request names the runs of the frame assistive technology last read.
    frame();
    frame();
  }
  EXPECT_TRUE(read().selection_reversed());
  // What the field publishes next is the selection it was given.
  const auto* tree = std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
  ASSERT_TRUE(tree) << std::get<semantic::SceneError>(scene->latest()->outcome).text();
  EXPECT_EQ(tree->checked.tree.nodes[1].text_selection, (semantic::SemanticSelection{row(1), 1, row(0), 0}));

  // A masked field shows no run to name.
  edit([](TextInput& f, Context<TextInput>& cx) { f.set_masked(true, cx); });
  EXPECT_EQ(edit([&](TextInput& f, Context<TextInput>& cx) { return select_from_peer(f, {row(0), 0, row(0), 1}, cx); }),
            std::string(kInputActionUnsupported));
}

// A one-line field publishes one run: both ends must name it, and each index must name one of
// its characters.
TEST_F(TextInputTest, AnAccessibilitySelectionOnAOneLineFieldStaysInsideItsRun) {
  update_window([&](Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  edit([&](TextInput& f, Context<TextInput>& cx) {
    EXPECT_FALSE(f.set_semantic_id(scene, "search.query", cx));
    f.set_text("heron", cx);
  });
  frame();
  const auto run = *semantic::node_id_from_key("search.query.text");
  const auto other = *semantic::node_id_from_key("search.other.text");
  struct Case {
    semantic::SemanticSelection asked;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {{run, 4, run, 1}, std::nullopt},
      {{other, 0, run, 1}, std::string(kSelectionEscapesRun)},
      {{run, 0, other, 1}, std::string(kSelectionEscapesRun)},
      {{run, 5, run, 1}, std::string(kSelectionAnchorOutside)},
      {{run, 1, run, 5}, std::string(kSelectionFocusOutside)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit([&](TextInput& f, Context<TextInput>& cx) { return select_from_peer(f, c.asked, cx); }), c.refused)
        << c.asked.anchor_character << " " << c.asked.focus_character;
  // The first case's selection stays: from the focus at 1 to the anchor at 4, reversed.
  EXPECT_EQ(selection(), (ByteRange{1, 4}));
  EXPECT_TRUE(read().selection_reversed());
}

}  // namespace text_input_test
}  // namespace
}  // namespace halvo::input
