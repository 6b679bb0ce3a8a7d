// The Symbols panel in a headless window, as the command bar holds it: the query field inside
// the panel's keys, the panel's view below. The load, the query, the keys over the grid, the
// insertion request and its settlement, the refusals of the named actions, and the quit step.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "platform/persistence/snapshot_records.h"
#include "platform/symbol_tables/symbol_tables.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/wait_for.h"
#include "testing/temp_dir.h"
#include "ui/symbols/symbols_keys.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/symbols/symbols_text.h"
#include "ui/workspace_view/icons.h"

namespace halvo::symbols {
namespace {
namespace symbols_panel_test {

using glaze::App;
using PCx = glaze::Context<SymbolsPanel>;

// The state folder outlives the application, so a write still pending at the end finds it.
struct StateFolder {
  // Removed with its contents when the fixture goes, so each test starts from an empty state
  // folder and no stored preferences carry over.
  testing::TempDir dir;
};

// Bases are destroyed in reverse order of declaration, so StateFolder must stay ahead of
// WindowTest for its directory to outlast the window fixture. The members below go before both.
class SymbolsPanelTest : public ::testing::Test, public StateFolder, public glaze::test::WindowTest {
 protected:
  // The order matters: the panel takes the field, the probe subscribes to the panel, and the
  // render callback given to open() uses both field and panel. The viewport and the focus come
  // last, once there is a window to draw.
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    field = with([](App& app) {
      app.bind_keys(input::text_input_key_bindings());
      return app.new_entity<input::TextInput>([](glaze::Context<input::TextInput>& cx) {
        return input::TextInput::create("Find a symbol", cx);
      });
    });
    panel = with([&](App& app) { return new_symbols_panel(app, dir.path(), field); });
    // A probe that hears the insertion requests, as the workspace does.
    probe = with([&](App& app) {
      auto view = app.new_entity<glaze::test::RootView>([](glaze::Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
      subscription = view.update(app, [&](glaze::test::RootView&, glaze::Context<glaze::test::RootView>& cx) {
        // The probe records a request and does not settle it. An insertion therefore stays in
        // flight until a test calls settle_insertion(), which lets the tests look at the state in
        // between.
        return cx.template subscribe<SymbolInsertionRequest>(
            *panel, [this](glaze::test::RootView&, const glaze::Entity<SymbolsPanel>&, const SymbolInsertionRequest& r,
                           glaze::Context<glaze::test::RootView>&) { requests.push_back(r); });
      });
      return view;
    });
    open([this](glaze::Window& window, App& app) {
      auto weak = panel->downgrade();
      auto bar = with_symbols_keys(glaze::div().w(glaze::Length::full()).child(field), weak);
      glaze::AnyElement body = glaze::into_any_element(glaze::div());
      panel->update(app, [&](SymbolsPanel& p, PCx& cx) { body = p.render(window, cx); });
      auto root = glaze::into_any_element(glaze::div().size_full().flex_col().child(std::move(bar)).child(std::move(body)));
      // With a scene the frame is captured, as the workspace window captures it.
      if (!scene) return root;
      return glaze::into_any_element(semantic::SemanticElement("symbols.test.window", scene, std::move(root)).root());
    }, 1, {900, 700});
    with([&](App& app) { panel->update(app, [](SymbolsPanel& p, PCx& cx) { p.set_viewport(900, 640, cx); }); });
    focus_field();
  }
  // Runs f on the panel with a live context and passes its result back, so a refusal or a shutdown
  // step can be checked outside the update. An ASSERT inside f leaves f alone, not the test, and
  // needs f to return void.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return with([&](App& app) { return panel->update(app, [&](SymbolsPanel& p, PCx& cx) { return f(p, cx); }); });
  }
  // The trailing return type keeps this a reference to the panel itself. Without it the lambda
  // would deduce a plain SymbolsPanel and try to return a copy.
  const SymbolsPanel& read() {
    return with([&](App& app) -> const SymbolsPanel& { return panel->read(app); });
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Work and frames feed each other: a render can start work, as the first one starts the load,
  // and finished work shows in the next frame. One round would leave work started by its own frame
  // undone, so there are three.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      platform->dispatcher()->run_until_parked();
      frame();
    }
  }
  // The frame after the focus change draws the field as focused before type() asks the native
  // window for its input handler.
  void focus_field() {
    update_window([&](glaze::Window& w, App& app) { w.focus(field.read(app).focus_handle().id()); });
    frame();
  }
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    settle();
  }
  // The text goes in as one replacement through the input handler, without key events, so "arrow"
  // reaches the field as a single change.
  void type(const std::string& text) {
    native->input_handler()->replace_range(std::nullopt, text);
    settle();
  }
  // selected_index() is a position in the current results, not in the catalogue. With nothing
  // selected this gives an empty string.
  std::string selected_glyph() {
    const auto& p = read();
    auto at = p.selected_index();
    return at ? (*p.results())[*at].glyph : std::string();
  }
  std::uint32_t columns() { return read().page_layout().first; }

  glaze::Entity<input::TextInput> field;
  std::optional<glaze::Entity<SymbolsPanel>> panel;
  std::optional<glaze::Entity<glaze::test::RootView>> probe;
  glaze::Subscription subscription;
  std::vector<SymbolInsertionRequest> requests;
  // Null unless a test sets it; the window is then drawn without capture, and there are no entries
  // to look controls up by.
  semantic::SemanticSceneHandle scene;
};

TEST_F(SymbolsPanelTest, TypingFiltersAndTheKeysMoveThroughTheGridAndInsert) {
  settle();
  ASSERT_TRUE(read().catalogue()) << read().message().value_or("");
  EXPECT_EQ(read().results()->size(), read().catalogue()->entries.size()) << "the all view lists every symbol";

  type("arrow");
  EXPECT_EQ(read().query(), "arrow");
  ASSERT_GT(read().results()->size(), 20u);
  EXPECT_EQ(read().results()->front().category, "ar");
  EXPECT_EQ(read().selected(), 0u);

  const std::uint32_t cols = columns();
  // With a single column Right and Down would both move by one, and the steps below could not tell
  // them apart. With 10 columns the selection goes 1, 11, 11, 10.
  ASSERT_GT(cols, 1u);
  press("right");
  EXPECT_EQ(read().selected(), 1u) << "the field's Right moves in the grid";
  press("down");
  EXPECT_EQ(read().selected(), 1u + cols);
  press("down", {.shift = true});
  EXPECT_EQ(read().selected(), 1u + cols) << "a key with shift held does nothing in the grid";
  press("left");
  EXPECT_EQ(read().selected(), static_cast<std::uint64_t>(cols));
  press("home");
  EXPECT_EQ(read().selected(), 0u);
  press("end");
  EXPECT_EQ(read().selected(), read().results()->size() - 1);
  press("pageup");
  const auto [c, r] = read().page_layout();
  // Page Up goes back by a whole page of columns times rows: with 200 results, 10 columns and 5
  // rows, from 199 to 149. The subtraction is unsigned, so the expected value holds for a result
  // list longer than one page.
  EXPECT_EQ(read().selected(), read().results()->size() - 1 - static_cast<std::uint64_t>(c) * r);
  press("home");
  // Moving off the first entry makes the insertion below show that Enter takes the selected symbol
  // and not simply the first result.
  press("right");

  const std::string chosen = selected_glyph();
  press("enter");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].glyph, chosen);
  // The text to insert equals the base glyph here, as no tone is applied; the compact picker's
  // test has a case where they differ.
  EXPECT_EQ(requests[0].text, chosen);
  EXPECT_EQ(read().preferences().recent, std::vector<std::string>{chosen});
  EXPECT_EQ(read().insertion_in_flight(), requests[0].insertion_id);

  // The first insertion is still in flight, so this Enter sends no request and leaves its refusal
  // in action_error().
  press("enter");
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(read().action_error(), std::string(kInsertionRunning));

  on_panel([&](SymbolsPanel& p, PCx& cx) {
    // The id is one past the real one, and the outcome is Failed so that taking it by mistake
    // would show. The panel must keep waiting until the outcome with the matching id arrives.
    p.settle_insertion(requests[0].insertion_id + 1, {InsertionOutcome::Kind::Failed, "stale"}, cx);
    EXPECT_TRUE(p.insertion_in_flight()) << "an outcome of another insertion is dropped";
    p.settle_insertion(requests[0].insertion_id, {InsertionOutcome::Kind::Copied, ""}, cx);
  });
  EXPECT_FALSE(read().insertion_in_flight());
  EXPECT_EQ(read().outcome_glyph(), chosen);
}

TEST_F(SymbolsPanelTest, TypingWhileTheCatalogueLoadsIsTakenWhenTheLoadEnds) {
  // A frame and not settle(), because running the dispatcher could end the load before the text is
  // set. For the same reason the text goes in through set_text() below: type() settles.
  frame();  // the first render starts the load
  ASSERT_TRUE(read().loading());
  with([&](App& app) {
    field.update(app, [](input::TextInput& t, glaze::Context<input::TextInput>& cx) { t.set_text("grinning face", cx); });
  });
  EXPECT_EQ(read().query(), "") << "typing during the load changes nothing";
  EXPECT_EQ(read().search_generation(), 0u) << "and starts no search";
  settle();
  EXPECT_FALSE(read().loading());
  EXPECT_EQ(read().query(), "grinning face");
  ASSERT_FALSE(read().results()->empty());
  EXPECT_EQ(read().results()->front().glyph, "😀");
}

TEST_F(SymbolsPanelTest, OnlyTheNewestSearchIsApplied) {
  settle();
  // All three queries are set in one update, with no run of the dispatcher between them. The euro
  // sign in front shows that the last query's results are the ones kept.
  on_panel([](SymbolsPanel& p, PCx& cx) {
    p.set_query("a", cx);
    p.set_query("ar", cx);
    p.set_query("euro", cx);
  });
  settle();
  ASSERT_FALSE(read().results()->empty());
  EXPECT_EQ(read().results()->front().glyph, "€");
  EXPECT_FALSE(read().searching());
}

TEST_F(SymbolsPanelTest, NamedActionsRefuseWhatNoLongerMatchesTheShownPage) {
  settle();
  // Gives the refusal's words, or nothing when the action was taken.
  const auto act = [&](std::string action) {
    return on_panel([&](SymbolsPanel& p, PCx& cx) { return p.handle_named_action(action, cx); });
  };
  const auto& catalogue = *read().catalogue();
  // Insert actions and tile ids name a symbol by its catalogue index, which does not depend on the
  // filter shown.
  const std::size_t euro = catalogue.glyph_index.at("€");
  const auto insert = [&](std::uint64_t symbol, std::string tail) { return fmt::format("insert:{}:{}", symbol, tail); };
  // Taken once for all the rows, so none of them may advance the revision: the check after the
  // loop expects exactly one step from this value.
  const std::uint64_t revision = read().revision();
  struct Row {
    std::string action;
    std::optional<std::string_view> refusal;
  };
  // An insert action reads insert:symbol:tone:revision. A tail of "0" lacks the revision and a
  // tail of "x:1" has a tone that is no number, while an extra ":9", another tone or revision + 1
  // counts as a tile of another page. One past the last index names a symbol that does not exist.
  const Row rows[] = {
      {"tone:6", kInvalidTone},
      {"tone:-1", kInvalidTone},
      {"tone:x", kInvalidTone},
      {"category:zz", kUnknownCategory},
      {"insert:x:0:0", kInvalidSymbol},
      {insert(euro, "0"), kInvalidRevision},
      {insert(euro, "x:1"), kInvalidRenderedTone},
      {insert(euro, fmt::format("0:{}:9", revision)), kPageChanged},
      {insert(euro, fmt::format("1:{}", revision)), kPageChanged},
      {insert(euro, fmt::format("0:{}", revision + 1)), kPageChanged},
      {insert(catalogue.entries.size(), fmt::format("0:{}", revision)), kSymbolUnavailable},
      {"page.previous", std::nullopt},
      {"zoom", kUnknownAction},
  };
  for (const auto& row : rows) {
    auto refused = act(row.action);
    if (row.refusal)
      EXPECT_EQ(refused, std::string(*row.refusal)) << row.action;
    else
      EXPECT_FALSE(refused) << row.action << ": " << refused.value_or("");
  }
  EXPECT_EQ(read().selected(), 0u) << "page.previous on the first page selects the first entry";

  // A tone change advances the revision: a tile drawn before it is refused.
  EXPECT_FALSE(act("tone:0"));
  EXPECT_EQ(read().revision(), revision + 1);
  // The symbol and the tone still match; the old revision alone gets the tile refused.
  EXPECT_EQ(act(insert(euro, fmt::format("0:{}", revision))), std::string(kPageChanged));

  // The current tile of a filtered list inserts its entry.
  EXPECT_FALSE(act("category:cu"));
  // The filter has to settle before the revision is read for the next tile, or the action could
  // carry a number that the new results replace.
  settle();
  EXPECT_FALSE(act(insert(euro, fmt::format("0:{}", read().revision()))));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].glyph, "€");
  // Without this outcome the last insert of the test would be refused as an insertion still
  // running.
  on_panel([&](SymbolsPanel& p, PCx& cx) { p.settle_insertion(requests[0].insertion_id, {InsertionOutcome::Kind::Inserted}, cx); });
  EXPECT_FALSE(act("page.next"));
  EXPECT_EQ(read().selected(), 0u) << "one page of currency: page.next stays on it";
  // The face is not in the currency list, so the filter goes back to all before it is inserted.
  EXPECT_FALSE(act("category:all"));
  settle();
  EXPECT_EQ(act(insert(catalogue.glyph_index.at("😀"), fmt::format("0:{}", read().revision()))), std::nullopt);
}

// Assistive technology presses a control the last frame drew, by its id, as a click would; a
// control not drawn, drawn disabled, or asked for what it does not do is refused.
TEST_F(SymbolsPanelTest, AssistiveTechnologyPressesTheDrawnControlsOnly) {
  // The fixture wraps the window's root in this scene, and the panel gets the same handle, so both
  // work on one record of the drawn controls. Both are set before settle(), whose frames fill the
  // scene.
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](glaze::Window& w, App&) { return semantic::window_identity_of(w); }));
  on_panel([&](SymbolsPanel& p, PCx&) { p.set_semantic_scene(scene); });
  settle();
  const auto act = [&](std::string id, semantic::ActionKind kind = semantic::ActionKind::Click) {
    accessibility::ActionRequest r;
    r.action = kind;
    return on_panel([&](SymbolsPanel& p, PCx& cx) { return p.perform_control_accessibility_action(id, r, cx); });
  };
  EXPECT_EQ(act("symbols.category.cu"), std::nullopt);
  // The tiles of the new category must be drawn before the euro tile can be pressed by its id.
  settle();
  EXPECT_EQ(read().preferences().category, "cu");
  const std::size_t euro = read().catalogue()->glyph_index.at("€");
  // The tile is drawn, so this refusal is about the kind of action; an id that is not drawn and a
  // disabled button each get their own answer.
  EXPECT_EQ(act(fmt::format("symbols.tile.{}", euro), semantic::ActionKind::Focus), std::string(kControlUnsupported));
  EXPECT_EQ(act("symbols.category.zz"), std::string(kControlGone));
  EXPECT_EQ(act("symbols.page.previous"), std::string(kControlDisabled)) << "the first page has no previous one";
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(act(fmt::format("symbols.tile.{}", euro)), std::nullopt);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].glyph, "€");
}

// A focused control runs its action on Enter or Space, as a click does, and the key goes no
// further: Enter on a category does not also insert the selected symbol.
TEST_F(SymbolsPanelTest, EnterOrSpaceOnAFocusedControlRunsItsAction) {
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](glaze::Window& w, App&) { return semantic::window_identity_of(w); }));
  on_panel([&](SymbolsPanel& p, PCx&) { p.set_semantic_scene(scene); });
  settle();
  ASSERT_TRUE(read().catalogue());
  // Finds a control's focus handle in the captured frame by its id. A control that was not painted
  // gives nothing, so the callers assert before they dereference.
  const auto focus_of = [&](const std::string& id) -> std::optional<glaze::FocusId> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == id && entry.painted) return entry.painted->focus_handle;
    return std::nullopt;
  };
  struct Step {
    const char* control;
    const char* key;
    const char* category;
  };
  // The handle is looked up anew in each step, because the key before it has redrawn the rail. The
  // two steps pick different categories, so the second cannot pass on what the first left behind.
  for (const Step& step : {Step{"symbols.category.cu", "enter", "cu"}, Step{"symbols.category.ar", "space", "ar"}}) {
    auto focus = focus_of(step.control);
    ASSERT_TRUE(focus) << step.control;
    update_window([&](glaze::Window& w, App&) { w.focus(*focus); });
    press(step.key);
    EXPECT_EQ(read().preferences().category, step.category) << step.control;
  }
  EXPECT_TRUE(requests.empty()) << "the key reached the grid too";
  // A tile takes Enter the same way: the symbol it shows is inserted.
  const std::size_t euro = read().catalogue()->glyph_index.at("€");
  // The loop ended on arrows, where the euro tile is not drawn, so the category goes back to
  // currency first.
  on_panel([&](SymbolsPanel& p, PCx& cx) { EXPECT_EQ(p.handle_named_action("category:cu", cx), std::nullopt); });
  settle();
  auto tile = focus_of(fmt::format("symbols.tile.{}", euro));
  ASSERT_TRUE(tile);
  update_window([&](glaze::Window& w, App&) { w.focus(*tile); });
  press("enter");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].glyph, "€");
}

// Resting the pointer on a tile shows its tooltip.
TEST_F(SymbolsPanelTest, ATileShowsItsTooltipWhenThePointerRests) {
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](glaze::Window& w, App&) { return semantic::window_identity_of(w); }));
  on_panel([&](SymbolsPanel& p, PCx&) { p.set_semantic_scene(scene); });
  settle();
  on_panel([&](SymbolsPanel& p, PCx& cx) { EXPECT_EQ(p.handle_named_action("category:cu", cx), std::nullopt); });
  settle();
  ASSERT_TRUE(read().catalogue());
  const std::string tile = fmt::format("symbols.tile.{}", read().catalogue()->glyph_index.at("€"));
  std::optional<glaze::Bounds<float>> bounds;
  for (const auto& entry : scene->entries())
    if (entry.author_key == tile) bounds = entry.bounds;
  ASSERT_TRUE(bounds) << tile;
  // No tooltip may be up yet, or the last check would pass without the pointer having rested.
  EXPECT_FALSE(update_window([](glaze::Window& w, App&) { return w.tooltip_bounds().has_value(); }));
  // Half the size is added to the origin: a tile at x 100 that is 40 wide is hit at 120, clear of
  // its edges.
  const glaze::Point<float> centre{bounds->origin.x + bounds->size.width / 2, bounds->origin.y + bounds->size.height / 2};
  native->simulate_input(glaze::MouseMoveEvent{centre, std::nullopt, {}});
  // The test clock is moved by hand, so the 600 milliseconds cost no real time. This must follow
  // the mouse move, which starts the rest, and settle() then runs what came due and draws it.
  platform->dispatcher()->advance_clock(std::chrono::milliseconds(600));
  settle();
  EXPECT_TRUE(update_window([](glaze::Window& w, App&) { return w.tooltip_bounds().has_value(); }));
}

// Emoji categories carry an e: prefix, and math is found under both s:math and ma. A code with no
// icon of its own, here zz, still has to get one that can be drawn.
TEST(SymbolsText, CategoryIconsByEitherKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"recent", "clock.arrow.circlepath"}, {"all", "square.grid.2x2"}, {"e:sp", "face.smiling"},
      {"e:people", "face.smiling"},          {"e:fl", "flag"},           {"s:math", "function"},
      {"ma", "function"},                    {"br", "circle.grid.2x2"},  {"zz", "number"},
  };
  for (const auto& [key, icon] : cases) {
    EXPECT_EQ(category_icon(key), icon) << key;
    // Drawn as itself, not as the icon set's fallback.
    EXPECT_TRUE(icons::has_category(category_icon(key))) << key;
  }
}

// The rail is drawn in the menu's order: Recent, All, the emoji categories, then the others,
// though the catalogue lists its symbol tables' categories first.
TEST_F(SymbolsPanelTest, TheCategoryRailDrawsEmojiCategoriesBeforeTheOthers) {
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](glaze::Window& w, App&) { return semantic::window_identity_of(w); }));
  on_panel([&](SymbolsPanel& p, PCx&) { p.set_semantic_scene(scene); });
  settle();
  ASSERT_TRUE(read().catalogue());
  ASSERT_FALSE(read().catalogue()->categories.front().code.starts_with("e:")) << "the fixture's premise";
  std::vector<std::string> drawn;
  const std::string prefix = "symbols.category.";
  // The order of the scene's entries serves as the drawing order. Cutting the prefix leaves the
  // bare category code.
  for (const auto& entry : scene->entries())
    if (entry.author_key.starts_with(prefix)) drawn.push_back(entry.author_key.substr(prefix.size()));
  // The lines below index the first two elements and start a search at begin() + 2, so a shorter
  // list has to stop the test here.
  ASSERT_GT(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], "recent");
  EXPECT_EQ(drawn[1], "all");
  // For recent, all, e:sp, e:fl, ar, cu this finds ar. What lies between All and that point is
  // emoji by construction, so it is enough to check that no emoji category follows.
  const auto first_other = std::find_if(drawn.begin() + 2, drawn.end(), [](const std::string& c) { return !c.starts_with("e:"); });
  EXPECT_NE(first_other, drawn.begin() + 2) << "an emoji category comes first";
  EXPECT_TRUE(std::none_of(first_other, drawn.end(), [](const std::string& c) { return c.starts_with("e:"); }));
  // Recent and All are the rail's own, hence the two on top of the catalogue's count.
  EXPECT_EQ(drawn.size(), read().catalogue()->categories.size() + 2);
}

// The header's preview of the selected entry is named for assistive technology by the entry,
// and follows the selection as the arrow keys move it.
TEST_F(SymbolsPanelTest, TheSelectedSymbolPreviewIsNamedByItsEntry) {
  scene = std::make_shared<semantic::SemanticScene>(
      update_window([](glaze::Window& w, App&) { return semantic::window_identity_of(w); }));
  on_panel([&](SymbolsPanel& p, PCx&) { p.set_semantic_scene(scene); });
  settle();
  const auto preview_label = [&]() -> std::optional<std::string> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == "symbols.selected-glyph" && entry.painted) return entry.painted->label;
    return std::nullopt;
  };
  // Dereferences the selection unchecked, so each use comes after an ASSERT on selected_index().
  const auto selected_name = [&] { return (*read().results())[*read().selected_index()].name; };
  ASSERT_TRUE(read().selected_index());
  EXPECT_EQ(preview_label(), "Selected symbol " + selected_name());
  press("right");
  ASSERT_EQ(read().selected_index(), 1u);
  EXPECT_EQ(preview_label(), "Selected symbol " + selected_name());
}

TEST_F(SymbolsPanelTest, TheCompactPickerPreviewsATonePagesItsTilesAndSavesNothing) {
  settle();
  on_panel([](SymbolsPanel& p, PCx& cx) {
    p.set_presentation(true, cx);
    p.set_viewport(900, 360, cx);
    p.set_query("waving hand", cx);
  });
  settle();
  // 900 less twice 16 leaves 868. Twenty tiles take 20 × 38 + 19 × 4 = 836, and a twenty-first
  // would need 878.
  const auto [columns, rows] = read().page_layout();
  EXPECT_EQ(columns, 20u) << "38-pixel tiles with 4-pixel gaps inside 16 pixels of padding";
  EXPECT_LE(static_cast<std::size_t>(columns) * rows, kCompactMaxTiles);
  ASSERT_TRUE(read().results()->front().supports_tone);
  // Both are read before the preview and compared before the insertion below, which stores its
  // recent symbol and so could change them itself.
  const bool flushed_before = read().preferences_need_flush();
  const auto committed = read().preferences_committed();
  on_panel([](SymbolsPanel& p, PCx& cx) { p.preview_tone(3, cx); });
  settle();
  EXPECT_EQ(read().preferences().tone, 3);
  EXPECT_EQ(read().preferences_need_flush(), flushed_before);
  EXPECT_EQ(read().preferences_committed(), committed) << "a previewed tone is not written";
  // The 0 is a position in the results, here the waving hand, whereas the insert action takes a
  // catalogue index.
  on_panel([](SymbolsPanel& p, PCx& cx) { ASSERT_FALSE(p.insert_symbol(0, cx)); });
  ASSERT_EQ(requests.size(), 1u);
  // Tone 3 is the third of Unicode's five skin tone modifiers, U+1F3FD, placed after the hand. The
  // request's glyph stays the bare one.
  EXPECT_EQ(requests[0].text, "👋🏽") << "the inserted text carries the tone";
  EXPECT_EQ(requests[0].glyph, "👋");
}

TEST_F(SymbolsPanelTest, QuittingWaitsForTheInsertionAndRefusesLaterWork) {
  settle();
  on_panel([](SymbolsPanel& p, PCx& cx) { ASSERT_FALSE(p.insert_symbol(0, cx)); });
  // begin_shutdown() closes the panel to new work and hands back a step; the answer comes when
  // that step is called, here outside the panel's update.
  auto step = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); });
  auto refused = step();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInsertionNotSettled);
  // A refused step does not reopen the panel: work stays refused until resume().
  EXPECT_EQ(on_panel([](SymbolsPanel& p, PCx& cx) { return p.handle_named_action("tone:1", cx); }), std::string(kClosing));
  on_panel([](SymbolsPanel& p, PCx& cx) { p.set_query("arrow", cx); });
  EXPECT_EQ(read().query(), "") << "setting the query while closing changes nothing";

  // resume() lifts the closing state, and the outcome ends the insertion that held the quit. The
  // next quit then asks for a step of its own.
  on_panel([&](SymbolsPanel& p, PCx& cx) {
    p.resume(cx);
    p.settle_insertion(requests.at(0).insertion_id, {InsertionOutcome::Kind::Inserted}, cx);
  });
  auto step_again = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); });
  auto done = step_again();
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
}

// A preferences write the folder refused is written again by the next quit, so a quit after the
// folder came back stores the tone and goes on instead of failing for good.
TEST_F(SymbolsPanelTest, AQuitWritesRefusedPreferencesAgain) {
  settle();
  const std::filesystem::path store = std::filesystem::path(dir.path()) / std::string(persistence::kSymbolsStoreName);
  const std::filesystem::path aside = std::filesystem::path(dir.path()) / "Symbols.aside";
  // A plain file takes the place of the store's directory, so writes into it fail; the real one is
  // kept aside with its contents.
  std::filesystem::rename(store, aside);
  { std::ofstream(store) << "x"; }
  // The action itself succeeds although its write cannot. The refusal surfaces when the shutdown
  // step is called.
  ASSERT_EQ(on_panel([](SymbolsPanel& p, PCx& cx) { return p.handle_named_action("tone:2", cx); }), std::nullopt);
  auto refused = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); })();
  ASSERT_FALSE(refused) << "the folder is a file";
  EXPECT_TRUE(read().preferences_need_flush());
  EXPECT_TRUE(read().preferences_write_refused());
  on_panel([](SymbolsPanel& p, PCx& cx) { p.resume(cx); });
  // The file has to go first, since a directory cannot be renamed onto a plain file.
  std::filesystem::remove(store);
  std::filesystem::rename(aside, store);
  // No preference was changed in between, so what this quit stores is the tone still marked as
  // needing a flush.
  auto stored = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); })();
  EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
  EXPECT_FALSE(read().preferences_need_flush());
  EXPECT_FALSE(read().preferences_write_refused());
}

// An insertion not yet settled is answered before the preferences are flushed, even when their
// last write was refused: the quit's way out for a refused write is not offered for it.
TEST_F(SymbolsPanelTest, AnUnsettledInsertionIsTheQuitsAnswerBeforeARefusedWrite) {
  settle();
  const std::filesystem::path store = std::filesystem::path(dir.path()) / std::string(persistence::kSymbolsStoreName);
  std::filesystem::rename(store, std::filesystem::path(dir.path()) / "Symbols.aside");
  { std::ofstream(store) << "x"; }
  ASSERT_EQ(on_panel([](SymbolsPanel& p, PCx& cx) { return p.handle_named_action("tone:2", cx); }), std::nullopt);
  // The write is answered in its own time, so the test polls for the refusal before it adds the
  // insertion as a second reason to hold the quit.
  ASSERT_TRUE(testing::wait_for([&] { return read().preferences_write_refused(); }));
  on_panel([](SymbolsPanel& p, PCx& cx) { ASSERT_FALSE(p.insert_symbol(0, cx)); });
  // The insertion writes its recent symbol too, and that write is refused as well.
  ASSERT_TRUE(testing::wait_for([&] { return read().preferences_write_refused(); }));
  auto refused = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); })();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInsertionNotSettled);
  ASSERT_TRUE(testing::wait_for([&] { return read().preferences_write_refused(); }));
  // The receipt arriving before the stage is judged does not make its answer a write refusal.
  on_panel([&](SymbolsPanel& p, PCx& cx) { p.settle_insertion(requests.at(0).insertion_id, {InsertionOutcome::Kind::Inserted}, cx); });
  EXPECT_FALSE(read().quit_refused_by_write()) << "that quit was held by the insertion";

  // The next quit is held by the refused write alone.
  on_panel([](SymbolsPanel& p, PCx& cx) { p.resume(cx); });
  // The insertion is settled by now, so the message must be another one. quit_refused_by_write()
  // is polled because it may turn true after the step has answered.
  auto again = on_panel([](SymbolsPanel& p, PCx& cx) { return p.begin_shutdown(cx); })();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message, kInsertionNotSettled);
  EXPECT_TRUE(testing::wait_for([&] { return read().quit_refused_by_write(); }));
}

}  // namespace symbols_panel_test
}  // namespace
}  // namespace halvo::symbols
