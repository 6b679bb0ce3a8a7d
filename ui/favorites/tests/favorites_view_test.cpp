// The favourites view in a headless window: what each control is published as and whether it is
// enabled, clicks and keys on focused controls, the panel's own keys, drops, and the tokens of
// an earlier view refused.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "platform/settings/settings.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/favorites/favorites_view.h"

namespace halvo::favorites {
namespace {
namespace favorites_view_test {

using glaze::App;
using VCx = glaze::Context<FavoritesView>;

// View numbers, as edits, drops and `selected` use them. They differ from the ids in preferences,
// where Terminal is 3 and Notes is 7.
constexpr std::uint8_t kFiles = 0, kTerminal = 1, kWeb = 2, kChat = 3, kMusic = 4, kNotes = 5;

// Both lists take stored ids, not the view numbers above; everything else keeps its default.
records::Preferences preferences_with(std::vector<std::int32_t> order, std::vector<std::int32_t> hidden) {
  auto p = settings::default_preferences();
  p.cycle_order = std::move(order);
  p.hidden = std::move(hidden);
  return p;
}

// Records what the view emits. The subscriptions are stored beside the events so that they live as
// long as the probe does.
struct EventProbe {
  std::vector<FavoritesEvent> events;
  std::vector<glaze::Subscription> subscriptions;
};

class FavoritesViewTest : public ::testing::Test, public glaze::test::WindowTest {
 public:
  // Runs `f` inside an update of the view. The inner lambdas return by value, so a result is a
  // copy and not a reference into the view.
  template <typename F>
  decltype(auto) on_view(F&& f) {
    return with([&](App& app) { return view->update(app, [&](FavoritesView& v, VCx& cx) { return f(v, cx); }); });
  }
  // The order is forced by the scene: it needs the identity of an open window, so the view starts
  // with a null scene and the window is opened first. The scene is then created and handed to the
  // view, and the next draw publishes into it.
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    view = with([&](App& app) { return new_favorites_view(app, nullptr); });
    // Nodes are captured under a root node, as the workspace window draws one.
    semantic::PaintedSemantics window_node;
    window_node.author_key = "halvo.window";
    window_node.role = semantic::Role::Window;
    window_node.label = "Halvo";
    // Subscribed before the window opens and before a test touches the view, so no event of a test
    // is missed.
    probe = with([&](App& app) {
      return app.new_entity<EventProbe>([&](glaze::Context<EventProbe>& cx) {
        EventProbe p;
        p.subscriptions.push_back(cx.subscribe<FavoritesEvent>(
            *view, [](EventProbe& me, const auto&, const FavoritesEvent& e, auto&) { me.events.push_back(e); }));
        return p;
      });
    });
    // Captures `this` to read `scene` afresh at each draw, since it is still null now, and copies
    // `window_node` because that local is gone when later frames are drawn.
    open([this, window_node](glaze::Window&, App&) {
      if (!scene) return glaze::into_any_element(glaze::div().size_full().child(*view));
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(glaze::div().size_full().child(*view)))
              .root()
              .snapshot(window_node));
    });
    update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    on_view([&](FavoritesView& v, VCx&) { v.semantic_scene = scene; });
  }
  // Ends with a frame, so the controls are registered and published before a test asks for them.
  void show(const records::Preferences& saved) {
    on_view([&](FavoritesView& v, VCx& cx) {
      v.set_saved_preferences(saved, cx);
      v.set_visible(true, cx);
    });
    frame();
  }
  // Needed after each change made through `on_view` before the published nodes are read; without
  // it they still describe the previous draw.
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Empties the probe, so each call returns only what was emitted since the last one.
  std::vector<FavoritesEvent> take_events() {
    return with([&](App& app) { return probe->update(app, [](EventProbe& p, auto&) { return std::exchange(p.events, {}); }); });
  }
  // The published entry whose id is "favorites:<current sequence>:<control id>", or a text's.
  const semantic::SemanticEntry* entry(const std::string& control_id) {
    // The key contains the model's current sequence, so a control drawn under an earlier sequence
    // is not found until `frame()` has run. Texts are published under their plain id and match the
    // second comparison.
    const std::string keyed = "favorites:" + token(control_id);
    for (const auto& e : scene->entries())
      if ((e.author_key == keyed || e.author_key == control_id) && e.painted) return &e;
    return nullptr;
  }
  // Returns a copy, which stays usable after later frames. Empty means the control is not drawn,
  // and the tests use that to check for absence.
  std::optional<semantic::PaintedSemantics> node(const std::string& control_id) {
    const auto* e = entry(control_id);
    return e ? e->painted : std::nullopt;
  }
  // With a view sequence of 7, "favorites.back" gives "7:favorites.back". The "favorites:" prefix
  // is left to the caller.
  std::string token(const std::string& control_id) {
    return std::to_string(on_view([](FavoritesView& v, VCx&) { return v.model.view_sequence; })) + ":" + control_id;
  }
  // Goes to whatever holds focus, so call `focus` first when the target matters.
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    frame();
  }
  void focus(const std::string& control_id) {
    update_window([&](glaze::Window& w, App& app) {
      view->update(app, [&](FavoritesView& v, VCx& cx) { w.focus(v.control_focus(control_id, cx).id()); });
    });
    frame();
  }
  // Drains the probe and keeps only the edits; other events, such as Back, are lost, so use
  // `take_events` when those matter.
  std::vector<BarEdit> requested_edits() {
    std::vector<BarEdit> edits;
    for (auto& e : take_events())
      if (auto* save = std::get_if<SaveRequested>(&e)) edits.push_back(save->request.edit);
    return edits;
  }

  semantic::SemanticSceneHandle scene;
  std::optional<glaze::Entity<FavoritesView>> view;
  std::optional<glaze::Entity<EventProbe>> probe;
};

// `to` counts from zero, unlike the positions in the row labels. An edit of another kind gives
// false.
bool is_move(const BarEdit& edit, std::uint8_t bar, std::uint64_t to) {
  const auto* move = std::get_if<Move>(&edit);
  return move && move->view == bar && move->destination == to;
}

TEST_F(FavoritesViewTest, ControlsArePublishedAndEnabledByTheLayoutRules) {
  // Order Files, Terminal, Web, Chat, Music, Notes with every bar but Files hidden.
  show(preferences_with({0, 3, 1, 2, 4, 7}, {3, 1, 2, 4, 7}));
  struct Case {
    std::string id;
    std::string label;
    bool disabled;
  };
  // Files is first and Notes last, so Files cannot go earlier nor Notes later. Reset is enabled
  // although the order is the default one, because the hidden bars differ from the default.
  const std::vector<Case> cases = {
      {"favorites.back", "Back", false},
      {"bars.order.row.files", "Files, position 1 of 6, visible", false},
      {"bars.order.visibility.files", "Hide Files", true},  // the only visible bar
      {"bars.order.visibility.web", "Show Web", false},
      {"bars.order.earlier.files", "Move Files earlier", true},
      {"bars.order.later.files", "Move Files later", false},
      {"bars.order.later.notes", "Move Notes later", true},
      {"bars.order.reset", "Reset bar layout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto n = node(c.id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->label, c.label);
    EXPECT_EQ(n->disabled, c.disabled);
  }
  EXPECT_EQ(node("bars.order.visibility.files")->toggled, std::optional<std::uint8_t>(1));
  // A press of assistive technology carries the token on to the shell router.
  const auto press = node("bars.order.later.files")->actions.front();
  EXPECT_EQ(press.kind, semantic::ActionKind::Click);
  // The payload has the same form `activate_control` accepts, with the sequence of the view that
  // was drawn.
  EXPECT_EQ(std::get<std::string>(press.payload), "favorites:" + token("bars.order.later.files"));
  EXPECT_EQ(node("bars.order.count")->label, "1 of 6 bars visible · saved");
  EXPECT_EQ(node("bars.order.title"), std::nullopt);
  EXPECT_EQ(node("favorites.title")->label, "Favorites · Bar order");

  // A disabled control is not registered: its token is refused.
  const std::string hide_files = "favorites:" + token("bars.order.visibility.files");
  // The token carries the current sequence, so age is not the cause of this refusal.
  const auto refusal = on_view([&](FavoritesView& v, VCx& cx) { return v.activate_control(hide_files, cx); });
  EXPECT_EQ(refusal, std::string(kControlChanged));
  EXPECT_TRUE(requested_edits().empty());
}

TEST_F(FavoritesViewTest, TheDefaultLayoutCannotBeResetAndASaveInFlightDisablesEditing) {
  show(settings::default_preferences());
  // Saved and default layouts are equal here, so a reset would change nothing.
  EXPECT_TRUE(node("bars.order.reset")->disabled);
  focus("bars.order.later.chat");
  press("enter");
  auto edits = requested_edits();
  ASSERT_EQ(edits.size(), 1u);
  // Chat starts at index 3, so one step later is destination 4; its row label counts from one and
  // reads position 5.
  EXPECT_TRUE(is_move(edits[0], kChat, 4));
  // Saving: the proposed order is shown, every editing control is disabled, reset/apply/discard are gone.
  EXPECT_EQ(node("bars.order.row.chat")->label, "Chat, position 5 of 6, visible");
  // The layout rules alone would allow both of these; it is the save in flight that disables them.
  EXPECT_TRUE(node("bars.order.later.files")->disabled);
  EXPECT_TRUE(node("bars.order.visibility.web")->disabled);
  EXPECT_FALSE(node("bars.order.reset"));
  EXPECT_FALSE(node("bars.order.discard"));
  EXPECT_FALSE(node("bars.order.apply-retained"));
  EXPECT_EQ(node("bars.order.count")->label, "6 of 6 bars visible · unsaved preview");
  EXPECT_EQ(node("bars.order.status")->label, std::string(kSaving));
}

TEST_F(FavoritesViewTest, KeysSelectReorderAndGoBack) {
  show(settings::default_preferences());
  // An empty `move` means the key must not request a save; otherwise it holds the bar's view
  // number and its zero-based destination.
  struct Case {
    const char* name;
    std::string focus;  // the row that holds focus
    std::string key;
    glaze::Modifiers mods;
    std::uint8_t selected;  // afterwards
    std::optional<std::pair<std::uint8_t, std::uint64_t>> move;
  };
  const glaze::Modifiers alt{.alt = true};
  const glaze::Modifiers shift{.shift = true};
  // Keys start from the focused row, not from `selected`, which is Files before every case: Down
  // on Notes ends with Notes selected, and Alt+Down on Web moves Web from index 2 to 3 while Files
  // stays selected.
  const std::vector<Case> cases = {
      {"down from the first row", "bars.order.row.files", "down", {}, kTerminal, std::nullopt},
      {"up on the first row stays", "bars.order.row.files", "up", {}, kFiles, std::nullopt},
      {"down on the last row stays", "bars.order.row.notes", "down", {}, kNotes, std::nullopt},
      {"alt+up on the first row dispatches nothing", "bars.order.row.files", "up", alt, kFiles, std::nullopt},
      {"alt+down moves the focused bar", "bars.order.row.web", "down", alt, kFiles, std::pair{kWeb, std::uint64_t{3}}},
      {"shift+down is not the panel's", "bars.order.row.files", "down", shift, kFiles, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the selection back, so a case does not depend on the one before it.
    on_view([](FavoritesView& v, VCx& cx) {
      v.model.selected = kFiles;
      cx.notify();
    });
    frame();
    focus(c.focus);
    press(c.key, c.mods);
    EXPECT_EQ(on_view([](FavoritesView& v, VCx&) { return v.model.selected; }), c.selected);
    auto edits = requested_edits();
    if (c.move) {
      ASSERT_EQ(edits.size(), 1u);
      EXPECT_TRUE(is_move(edits[0], c.move->first, c.move->second));
      // Settings answers; the editor is idle again for the next case.
      on_view([](FavoritesView& v, VCx& cx) {
        // Copied out first, because the acknowledgement ends the save in flight. A failure keeps
        // the edit retained, which would block the next case, so it is discarded; the saved order
        // never changes and each case starts from the default layout.
        auto request = *v.model.in_flight;
        v.acknowledge({settings_favorites::BarFailed{"test"}, request.sequence}, cx);
        (void)v.model.perform(DiscardControl{});
        // `perform` was called on the model itself, so the view has to be told to emit the events
        // and redraw.
        v.flush(cx);
      });
    } else {
      EXPECT_TRUE(edits.empty());
    }
  }
  // The row that took focus with Down is the one that holds it.
  focus("bars.order.row.files");
  // Two presses without refocusing show that focus travels with the selection: if it stayed on
  // Files, the second Down would select Terminal again instead of Web.
  press("down");
  press("down");
  EXPECT_EQ(on_view([](FavoritesView& v, VCx&) { return v.model.selected; }), kWeb);

  press("escape");
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<BackEvent>(events[0]));
}

TEST_F(FavoritesViewTest, DropsAndTokensOfAnEarlierViewAreIgnored) {
  show(settings::default_preferences());
  const std::string stale = token("bars.order.later.files");
  const auto sequence = on_view([](FavoritesView& v, VCx&) { return v.model.view_sequence; });
  // One sequence behind is already too old, even though the bar and the target row are valid.
  on_view([&](FavoritesView& v, VCx& cx) { v.drop({sequence - 1, kNotes}, kFiles, cx); });
  EXPECT_TRUE(requested_edits().empty());
  // Notes dropped on the Terminal row takes Terminal's position.
  on_view([&](FavoritesView& v, VCx& cx) { v.drop({sequence, kNotes}, kTerminal, cx); });
  auto edits = requested_edits();
  ASSERT_EQ(edits.size(), 1u);
  // Notes leaves index 5 for index 1, the place Terminal had in the order shown.
  EXPECT_TRUE(is_move(edits[0], kNotes, 1));
  // The view moved on: a token rendered before is refused and said so on the status line.
  frame();
  const auto refusal = on_view([&](FavoritesView& v, VCx& cx) { return v.activate_control(stale, cx); });
  EXPECT_EQ(refusal, std::string(kControlChanged));
  frame();
  EXPECT_EQ(node("bars.order.status")->label, std::string(kControlChanged));
}

TEST_F(FavoritesViewTest, ARetainedEditIsShownWithItsApplyAndDiscardControls) {
  show(settings::default_preferences());
  // Taken while the drawn view is current; the save it starts moves the view on, so the token
  // cannot be used again.
  const std::string hide_web = token("bars.order.visibility.web");
  on_view([&](FavoritesView& v, VCx& cx) { (void)v.activate_control(hide_web, cx); });
  const auto request = on_view([](FavoritesView& v, VCx&) { return *v.model.in_flight; });
  (void)take_events();
  on_view([&](FavoritesView& v, VCx& cx) { v.acknowledge({settings_favorites::BarFailed{"Disk full."}, request.sequence}, cx); });
  frame();
  // The second line still lists every bar, Web included, because a failed save leaves the saved
  // layout as it was.
  EXPECT_EQ(node("bars.order.retained")->label,
            "Retained edit: Hide Web\nCurrent saved order: Files → Terminal → Web → Chat → Music → Notes");
  EXPECT_FALSE(node("bars.order.apply-retained")->disabled);
  EXPECT_EQ(node("bars.order.status")->label, std::string(kNotSaved) + "Disk full." + std::string(kFailedTail));
  // Reset stays away while an edit is retained, since that edit has to be applied or discarded
  // first.
  EXPECT_FALSE(node("bars.order.reset"));
  // A click on Discard (pointer) drops it.
  const auto* discard = entry("bars.order.discard");
  ASSERT_TRUE(discard);
  // Two units inside the top left corner of the painted bounds, so the pointer lands on the
  // control and not on its edge.
  const glaze::Point<float> at{discard->bounds.origin.x + 2, discard->bounds.origin.y + 2};
  // The pointer moves there first, then presses and releases at the same point, which makes it a
  // click on the control as it was last drawn.
  native->simulate_input(glaze::MouseMoveEvent{at, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, at, {}, 1, false});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, at, {}, 1});
  frame();
  EXPECT_EQ(node("bars.order.status")->label, std::string(kDiscarded));
  EXPECT_FALSE(node("bars.order.retained"));
}

}  // namespace favorites_view_test
}  // namespace
}  // namespace halvo::favorites
