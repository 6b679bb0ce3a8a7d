// The account libraries view in a headless window: the controls it publishes for the library's
// state, the search that keeps each row's index in the full list, the hidden notice of an
// inactive window, Tab along the controls, and Escape stepping back from the review to the edit
// to the panel.
#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/account_libraries/account_libraries_panel.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"

namespace halvo::ui::account_libraries {
namespace {
namespace account_libraries_view_test {

using glaze::App;
using Cx = glaze::Context<AccountLibrariesPanel>;
using Event = AccountLibrariesEvent;

class LibrariesViewTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel_->update(app, [&](AccountLibrariesPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    semantic::PaintedSemantics window_node;
    window_node.author_key = "halvo.window";
    window_node.role = semantic::Role::Window;
    window_node.label = "Halvo";
    open([this, window_node](glaze::Window&, App&) {
      // The window's root, as the workspace's: its key context, and its back step for Escape.
      auto root = glaze::div().size_full().key_context("Halvo").on_action<halvo::actions::workspace::Collapse>(
          [this](const halvo::actions::workspace::Collapse&, glaze::Window&, App&) { ++window_backs_; });
      auto body = panel_ ? glaze::into_any_element(std::move(root).child(*panel_)) : glaze::into_any_element(std::move(root));
      if (!scene_) return body;
      return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene_, std::move(body)).root().snapshot(window_node));
    });
    update_window([&](glaze::Window& w, App&) { scene_ = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    native->simulate_active(true);
    with([&](App& app) {
      panel_ = AccountLibrariesPanel::create(app, LibraryKind::Vault, scene_);
      probe_ = app.new_entity<Probe>([&](glaze::Context<Probe>& cx) {
        Probe p;
        p.subscription = cx.subscribe<Event>(*panel_, [this](Probe&, auto, const Event& e, auto&) {
          if (const auto* d = std::get_if<Event::Dispatch>(&e.event)) last_ = *d;
          if (std::holds_alternative<Event::Back>(e.event)) ++backs_;
        });
        return p;
      });
      panel_->update(app, [&](AccountLibrariesPanel& p, Cx& cx) {
        p.open(LibraryAccess{std::make_shared<LibraryOwnerClaim>(), 1, "o:acct-1", "Ada", 4e9}, cx);
      });
    });
    frame();
    in_panel([&](AccountLibrariesPanel& p, Cx& cx) {
      p.apply_owner_result(last_.operation, last_.account,
                           al::LibraryResult(std::vector<vault::EntrySummary>{{"id-a", "Mail", "ada"}, {"id-b", "Bank", "ada.l"}}), cx);
    });
    frame();
  }
  void frame() {
    platform->dispatcher()->run_until_parked();
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  std::optional<std::string> label(const std::string& key) {
    for (const auto& e : scene_->entries())
      if (e.author_key == key && e.painted) return e.painted->label;
    return std::nullopt;
  }
  void press(std::string key, glaze::Modifiers modifiers = {}) {
    native->simulate_input(glaze::KeyDownEvent{{modifiers, std::move(key), std::nullopt}});
    frame();
  }
  std::optional<glaze::FocusId> focused() {
    return update_window([](glaze::Window& w, App& app) -> std::optional<glaze::FocusId> {
      auto handle = w.focused(app);
      if (!handle) return std::nullopt;
      return handle->id();
    });
  }

  semantic::SemanticSceneHandle scene_;
  std::optional<glaze::Entity<AccountLibrariesPanel>> panel_;
  struct Probe {
    glaze::Subscription subscription;
  };
  std::optional<glaze::Entity<Probe>> probe_;
  Event::Dispatch last_;
  int backs_ = 0;
  int window_backs_ = 0;

  // Escape with an open review closes only the review, the next one the edit, the third leaves
  // the panel; the window's own back step sees none of them.
  void escape_steps_back() {
    in_panel([](AccountLibrariesPanel& p, Cx& cx) {
      (void)p.handle_named_action("libraries-add", cx);
      (void)p.handle_named_action("libraries-save", cx);
    });
    frame();
    EXPECT_EQ(label("libraries:libraries-confirm"), std::optional<std::string>("Confirm"));
    EXPECT_TRUE(label("libraries.review"));
    update_window([&](glaze::Window& w, App& app) { w.focus(panel_->read(app).root_focus().id()); });
    press("escape");
    EXPECT_FALSE(label("libraries.review"));
    EXPECT_EQ(label("libraries:libraries-save"), std::optional<std::string>("Review save"));
    press("escape");
    EXPECT_FALSE(label("libraries:libraries-save"));
    EXPECT_EQ(backs_, 0);
    press("escape");
    EXPECT_EQ(backs_, 1);
    EXPECT_EQ(window_backs_, 0);
  }
};

// Tab walks the panel's controls and Shift+Tab walks back, without reaching the window's keys.
TEST_F(LibrariesViewTest, TabAndShiftTabMoveAlongTheControls) {
  update_window([&](glaze::Window& w, App& app) { w.focus(panel_->read(app).root_focus().id()); });
  const auto root = focused();
  press("tab");
  const auto first = focused();
  press("tab");
  const auto second = focused();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, root);
  EXPECT_NE(second, first);
  press("tab", glaze::Modifiers{.shift = true});
  EXPECT_EQ(focused(), first);
  EXPECT_EQ(window_backs_, 0);
}

TEST_F(LibrariesViewTest, RowsKeepTheirIndexUnderASearchAndAnInactiveWindowHidesThem) {
  EXPECT_EQ(label("libraries:libraries-select-0"), std::optional<std::string>("Mail \u00b7 ada"));
  EXPECT_EQ(label("libraries:libraries-select-1"), std::optional<std::string>("Bank \u00b7 ada.l"));
  EXPECT_EQ(label("libraries:libraries-back"), std::optional<std::string>("Plugins"));
  EXPECT_FALSE(label("libraries:libraries-reveal")) << "nothing selected yet";
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.set_field_text(AccountLibrariesPanel::Field::Search, "BANK", cx); });
  frame();
  EXPECT_FALSE(label("libraries:libraries-select-0"));
  ASSERT_TRUE(label("libraries:libraries-select-1"));
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { return p.handle_named_action("libraries-select-1", cx); });
  frame();
  EXPECT_EQ(label("libraries:libraries-select-1"), std::optional<std::string>("Bank \u00b7 ada.l \u00b7 selected"));
  EXPECT_EQ(label("libraries:libraries-reveal"), std::optional<std::string>("Verify owner and reveal"));

  native->simulate_active(false);
  frame();
  EXPECT_FALSE(label("libraries:libraries-select-1"));
  EXPECT_FALSE(in_panel([](AccountLibrariesPanel& p, Cx&) { return p.window_active(); }));
  native->simulate_active(true);
  frame();
  EXPECT_TRUE(label("libraries:libraries-select-1"));
}

TEST_F(LibrariesViewTest, EscapeClosesTheReviewThenTheEditThenThePanel) { escape_steps_back(); }

// In the program Escape is bound to the window's back step, whose action runs before any key
// listener: the library still takes its own steps first.
TEST_F(LibrariesViewTest, EscapeBoundToTheWindowsBackStepStepsBackInTheLibraryFirst) {
  with([](App& app) { app.bind_keys(halvo::actions::halvo_key_group().bindings); });
  escape_steps_back();
}

}  // namespace account_libraries_view_test
}  // namespace
}  // namespace halvo::ui::account_libraries
