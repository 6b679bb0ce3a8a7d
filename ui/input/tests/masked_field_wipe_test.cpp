// A masked field keeps no copy of its text in freed memory: typed in through the window's input
// handler one character at a time, the key is searched for in every block freed while the field
// is cleared, replaced, edited away or dropped. An unmasked field shows the watch sees it.

#include <gtest/gtest.h>

#include <functional>

#include "glaze/elements/div.h"
#include "testing/freed_memory_watch.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/input/text_input.h"

namespace halvo::input {
namespace {
namespace masked_field_wipe_test {

using glaze::App;
using glaze::Context;

// Long enough to live on the heap, not inside the string object.
constexpr std::string_view kKey = "sk-wipe-3f9c2a7e51d84b06a1c3e8f2d9b47a60";

class MaskedFieldWipeTest : public ::testing::Test, public glaze::test::WindowTest {
 public:
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([](App& app) { app.bind_keys(text_input_key_bindings()); });
    open([this](glaze::Window&, App&) {
      auto root = glaze::div().size_full();
      if (field) (void)std::move(root).child(glaze::div().w(glaze::Length::px(300)).child(*field));
      return glaze::into_any_element(std::move(root));
    });
  }
  // A new field in the window, focused, with the key typed into it.
  void open_field(bool masked) {
    field = with([&](App& app) {
      return app.new_entity<TextInput>([&](Context<TextInput>& cx) {
        auto input = TextInput::create("API key", cx);
        input.set_masked(masked, cx);
        return input;
      });
    });
    frame();
    update_window([&](glaze::Window& w, App& app) { w.focus(field->read(app).focus_handle().id()); });
    frame();
    // The window's input handler is the new field's from the frame after it took focus.
    frame();
    // One character at a time, as keys arrive: no buffer of the test's own holds the whole key.
    for (char c : kKey) {
      native->input_handler()->replace_range(std::nullopt, std::string(1, c));
      native->simulate_frame_request();
    }
    ASSERT_EQ(with([&](App& app) { return std::string(field->read(app).text()); }), kKey);
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  void edit(const std::function<void(TextInput&, Context<TextInput>&)>& f) {
    with([&](App& app) { field->update(app, f); });
  }

  std::optional<glaze::Entity<TextInput>> field;
};

TEST_F(MaskedFieldWipeTest, EveryWayTheFieldLetsGoOfItsTextWipesIt) {
  struct Case {
    const char* name;
    std::function<void(MaskedFieldWipeTest&)> let_go;
  };
  const std::vector<Case> cases = {
      {"cleared", [](MaskedFieldWipeTest& t) { t.edit([](TextInput& f, auto& cx) { f.set_text("", cx); }); }},
      {"replaced", [](MaskedFieldWipeTest& t) { t.edit([](TextInput& f, auto& cx) { f.set_text("other", cx); }); }},
      {"edited away",
       [](MaskedFieldWipeTest& t) {
         t.edit([](TextInput& f, auto& cx) {
           f.move_to(0, cx);
           f.select_to(f.text().size(), cx);
           f.replace_text_in_range(std::nullopt, "x", cx);
         });
       }},
      {"dropped", [](MaskedFieldWipeTest& t) { t.field.reset(); }},
      // Last: the window keeps the composition after the field is gone.
      {"composed over",
       [](MaskedFieldWipeTest& t) {
         t.native->input_handler()->replace_and_mark_range(glaze::Utf16Range{0, kKey.size()}, "y", std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaskedFieldWipeTest& t = *this;
    t.open_field(true);
    {
      testing::FreedMemoryWatch watch(kKey);
      c.let_go(t);
      // The last frame's elements hold the text too; two frames let them go.
      t.frame();
      t.frame();
      EXPECT_EQ(watch.hits(), 0u);
    }
    t.field.reset();
    t.frame();
  }
}

TEST_F(MaskedFieldWipeTest, TheWatchSeesTheTextAnUnmaskedFieldLetsGo) {
  open_field(false);
  testing::FreedMemoryWatch watch(kKey);
  edit([](TextInput& f, auto& cx) { f.set_text("", cx); });
  frame();
  frame();
  EXPECT_GT(watch.hits(), 0u);
}

TEST_F(MaskedFieldWipeTest, AMaskedFieldsEventsCarryNoText) {
  open_field(true);
  std::vector<std::string> seen;
  auto probe = with([&](App& app) {
    return app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
  });
  auto subscriptions = with([&](App& app) {
    return probe.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
      std::vector<glaze::Subscription> s;
      s.push_back(cx.template subscribe<InputChanged>(
          *field, [&](glaze::test::RootView&, const glaze::Entity<TextInput>&, const InputChanged& e, auto&) {
            seen.push_back("changed:" + e.text.str());
          }));
      s.push_back(cx.template subscribe<InputSubmitted>(
          *field, [&](glaze::test::RootView&, const glaze::Entity<TextInput>&, const InputSubmitted& e, auto&) {
            seen.push_back("submitted:" + e.text);
          }));
      return s;
    });
  });
  native->input_handler()->replace_range(std::nullopt, "z");
  native->simulate_input(glaze::KeyDownEvent{{{}, "enter", std::nullopt}});
  frame();
  EXPECT_EQ(seen, (std::vector<std::string>{"changed:", "submitted:"}));
}

}  // namespace masked_field_wipe_test
}  // namespace
}  // namespace halvo::input
