// The Sources view in a headless window over a real catalogue: what its controls are published
// as and when they are enabled, the status line while work runs and after, the selected
// passage's provenance, the inventory of sources with its scope and remove controls, the fields'
// identities, the keys that operate a focused control, a wheel over the passages, and the
// display preview's cut.

#include <gtest/gtest.h>

#include <algorithm>

#include "glaze/elements/div.h"
#include "glaze/platform/input.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/wait_for.h"
#include "ui/actions/default_keys.h"
#include "ui/sources/sources_panel.h"
#include "ui/sources/tests/sources_fixture.h"

namespace halvo::sources {
namespace {
namespace sources_view_test {

using namespace std::chrono_literals;
using glaze::App;
using Cx = glaze::Context<SourcesPanel>;

class SourcesView : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override { start(2, "", {1400, 2400}); }
  // `notes` notes, those past the first ending with `note_ending`, in a window of `size`.
  void start(int notes, const std::string& note_ending, glaze::Size<float> size) {
    tree = std::make_unique<testing::SourcesTree>(notes, std::vector<std::pair<std::string, std::string>>{}, note_ending);
    ASSERT_TRUE(tree->service);
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([](App& app) { actions::bind_default_keys(app); });
    semantic::PaintedSemantics window_node;
    window_node.author_key = "halvo.window";
    window_node.role = semantic::Role::Window;
    window_node.label = "Halvo";
    open(
        [this, window_node](glaze::Window&, App&) {
          auto body = panel ? glaze::into_any_element(glaze::div().size_full().child(*panel))
                            : glaze::into_any_element(glaze::div().size_full());
          if (!scene) return body;
          return glaze::into_any_element(
              semantic::SemanticElement("halvo.window", scene, std::move(body)).root().snapshot(window_node));
        },
        1, size);
    update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    native->simulate_active(true);
    with([&](App& app) {
      panel = app.new_entity<SourcesPanel>([&](Cx& cx) { return SourcesPanel::create(tree->service, std::nullopt, cx); });
      panel->update(app, [&](SourcesPanel& p, Cx& cx) {
        p.set_semantic_scene(scene, cx);
        p.set_visible(true, cx);
      });
    });
  }
  void TearDown() override {
    panel.reset();
    scene.reset();
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel->update(app, [&](SourcesPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Drains and draws until `ready` holds (the catalogue's threads run on their own).
  bool settle(const std::function<bool(SourcesPanel&)>& ready) {
    return halvo::testing::wait_for(
        [&] {
          platform->dispatcher()->run_until_parked();
          frame();
          return in_panel([&](SourcesPanel& p, Cx&) { return ready(p); });
        },
        60s, 20ms);
  }
  void search(const std::string& text) {
    with([&](App& app) {
      auto field = panel->read(app).field(SourcesField::query);
      field.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
    });
    in_panel([](SourcesPanel& p, Cx& cx) { p.search(cx); });
  }
  // Where the element `key` was drawn in the last frame.
  std::optional<glaze::Bounds<float>> drawn(const std::string& key) {
    for (const auto& e : scene->entries())
      if (e.author_key == key && e.painted) return e.bounds;
    return std::nullopt;
  }
  std::optional<semantic::PaintedSemantics> node(const std::string& key) {
    for (const auto& e : scene->entries())
      if (e.author_key == key && e.painted) return e.painted;
    return std::nullopt;
  }
  std::string text_of(const std::string& key) {
    auto n = node(key);
    return n ? n->label : std::string("<absent ") + key + ">";
  }
  bool enabled(const std::string& control) {
    auto n = node("sources.control." + control);
    EXPECT_TRUE(n) << control;
    return n && !n->disabled;
  }
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    platform->dispatcher()->run_until_parked();
    frame();
  }
  std::optional<glaze::FocusId> focused() {
    return update_window([](glaze::Window& w, App&) { return w.focus_id(); });
  }
  void ready_with_results(const std::string& question) {
    search(question);
    ASSERT_TRUE(settle([](SourcesPanel& p) {
      return !p.retrieving() && !p.results().empty() && p.source_status() && !p.status_loading();
    })) << in_panel([](SourcesPanel& p, Cx&) { return p.message().value_or(""); });
  }

  std::unique_ptr<testing::SourcesTree> tree;
  semantic::SemanticSceneHandle scene;
  std::optional<glaze::Entity<SourcesPanel>> panel;
};

TEST_F(SourcesView, ActionsAreEnabledByTheWorkAndTheSelectionTheyNeed) {
  ready_with_results("harbour");
  EXPECT_EQ(text_of("sources.status"), "1 passages");
  // Labels as drawn, and what a missing selection disables.
  EXPECT_EQ(text_of("sources.control.copy"), "Copy complete source");
  EXPECT_EQ(text_of("sources.control.kind:"), "All");
  EXPECT_EQ(node("sources.control.kind:")->selected, std::optional<bool>(true));
  EXPECT_EQ(node("sources.control.lexical")->selected, std::optional<bool>(true));
  for (const char* needs_selection : {"answer:selected", "context", "open", "citation", "copy", "related"})
    EXPECT_FALSE(enabled(needs_selection)) << needs_selection;
  for (const char* free : {"search", "answer", "context:results", "refresh", "retry", "kind:note", "sort:name"})
    EXPECT_TRUE(enabled(free)) << free;
  EXPECT_FALSE(enabled("cancel"));

  // The row reads title and path, then the text; selecting it shows where it comes from.
  const std::uint64_t generation = in_panel([](SourcesPanel& p, Cx&) { return p.results_generation(); });
  const std::string row = fmt::format("sources.control.row.{}.0", generation);
  EXPECT_EQ(text_of(row), fmt::format("harbour · {}/harbour.md\nThe ferry leaves the harbour at dawn.", tree->notes));
  EXPECT_EQ(in_panel([&](SourcesPanel& p, Cx& cx) { return p.handle_action(select_action(generation, 0), cx).has_value(); }),
            true);
  frame();
  EXPECT_EQ(node(row)->selected, std::optional<bool>(true));
  const auto passage = in_panel([](SourcesPanel& p, Cx&) { return *p.selected(); });
  EXPECT_EQ(text_of("sources.selection.provenance"),
            fmt::format("harbour · {} · object {} / chunk {} · bytes {}–{} [{}] · revision {}", passage.path,
                        passage.object_id, passage.chunk_id, passage.start_byte, passage.end_byte, passage.offset_basis,
                        passage.revision));
  EXPECT_EQ(passage.end_byte - passage.start_byte, 37u);
  EXPECT_EQ(text_of("sources.selection.text"), "The ferry leaves the harbour at dawn.");
  for (const char* needs_selection : {"answer:selected", "context", "open", "citation", "copy", "related"})
    EXPECT_TRUE(enabled(needs_selection)) << needs_selection;

  // While a search runs only the filters, Search and Cancel work stay usable.
  in_panel([](SourcesPanel& p, Cx& cx) { p.start_retrieval(false, cx); });
  frame();
  EXPECT_EQ(text_of("sources.status"), "Searching approved sources…");
  for (const char* running : {"answer", "answer:selected", "copy", "refresh", "retry", "lexical", "semantic", "rank"})
    EXPECT_FALSE(enabled(running)) << running;
  for (const char* usable : {"search", "cancel", "kind:", "kind:journal", "sort:modified"})
    EXPECT_TRUE(enabled(usable)) << usable;
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving(); }));
}

// Twenty passages in a short window: the list scrolls inside a surface that scrolls as well.
class SourcesViewScrolling : public SourcesView {
 protected:
  void SetUp() override { start(30, "\n", {1000, 700}); }
  void wheel(glaze::Point<float> at, float lines) {
    native->simulate_input(glaze::ScrollWheelEvent{at, {glaze::ScrollDelta::Kind::Lines, {0, lines}}, {}});
    platform->dispatcher()->run_until_parked();
    frame();
  }
};

TEST_F(SourcesViewScrolling, AWheelOverThePassagesScrollsThemAloneUntilTheirEnd) {
  ready_with_results("gardens");
  const std::string first =
      fmt::format("sources.control.row.{}.0", in_panel([](SourcesPanel& p, Cx&) { return p.results_generation(); }));
  // A passage's closing line break draws no empty line under its row.
  const std::string row_text = text_of(first);
  EXPECT_EQ(std::count(row_text.begin(), row_text.end(), '\n'), 1) << row_text;
  const auto row = drawn(first);
  const auto title = drawn("sources.title");
  ASSERT_TRUE(row && title);
  const glaze::Point<float> over{row->origin.x + row->size.width / 2, row->origin.y + row->size.height / 2};
  native->simulate_input(glaze::MouseMoveEvent{over, std::nullopt, {}});
  frame();

  // Down, notch after notch: the passages move and the surface stays, until the passages are
  // at their end; the notch after that scrolls the surface.
  int notches = 0;
  for (; notches < 60; ++notches) {
    const float row_y = drawn(first)->origin.y;
    wheel(over, -3);
    if (drawn("sources.title")->origin.y != title->origin.y) break;
    ASSERT_LT(drawn(first)->origin.y, row_y) << "a notch that moved nothing, at notch " << notches;
  }
  EXPECT_GT(notches, 1);
  EXPECT_LT(notches, 60) << "the surface never scrolled";
  // Back up, the passages move first again while the surface stays where it went.
  const float surface_y = drawn("sources.title")->origin.y;
  const float row_y = drawn(first)->origin.y;
  wheel(over, 3);
  EXPECT_GT(drawn(first)->origin.y, row_y);
  EXPECT_EQ(drawn("sources.title")->origin.y, surface_y);
}

TEST_F(SourcesView, TheInventoryListsSourcesRootsAndScopes) {
  ready_with_results("harbour");
  const auto status = in_panel([](SourcesPanel& p, Cx&) { return *p.source_status(); });
  ASSERT_EQ(status.sources.size(), 3u);
  EXPECT_EQ(text_of("sources.inventory.counts"),
            fmt::format("{} applications · {} files · 2 notes · 0 snippets · configuration {}", status.apps,
                        status.files, status.revision));
  EXPECT_GE(status.files, 2u);
  EXPECT_EQ(text_of("sources.inventory.title"), "Source inventory and approved roots");
  EXPECT_FALSE(node("sources.inventory.loading"));
  EXPECT_EQ(text_of(fmt::format("sources.control.remove:{}:0", status.revision)), "Remove File names: " + tree->files);
  EXPECT_EQ(text_of(fmt::format("sources.control.remove:{}:2", status.revision)), "Remove note: " + tree->notes);
  EXPECT_EQ(text_of("sources.control.add:journal"), "Add journal root");
  EXPECT_TRUE(enabled("add:document"));
  EXPECT_NE(text_of("sources.inventory.exclusions").find("Ignored patterns: "), std::string::npos);
  EXPECT_NE(text_of("sources.inventory.exclusions").find("\nExcluded folders: "), std::string::npos);

  // Every listed source is a scope; choosing one selects it instead of "All approved sources".
  EXPECT_EQ(node("sources.control.scope:0")->selected, std::optional<bool>(true));
  const auto& notes_source = status.sources.back();
  const std::string scope = "sources.control." + scope_action(notes_source.id);
  EXPECT_NE(text_of(scope).find(" objects · Available · names "), std::string::npos) << text_of(scope);
  ASSERT_TRUE(in_panel([&](SourcesPanel& p, Cx& cx) { return p.handle_action(scope_action(notes_source.id), cx).has_value(); }));
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving(); }));
  EXPECT_EQ(node(scope)->selected, std::optional<bool>(true));
  EXPECT_EQ(node("sources.control.scope:0")->selected, std::optional<bool>(false));

  // The model section reads the paths the catalogue holds; nothing claims a verification.
  const std::string availability = text_of("sources.model.availability");
  EXPECT_NE(availability.find("Model asset model.gguf: present"), std::string::npos) << availability;
  EXPECT_NE(availability.find("model · 5000 bytes · SHA-256 " + testing::digest_of(tree->dir / "model.gguf")),
            std::string::npos)
      << availability;
  EXPECT_FALSE(node("sources.model.receipt"));
}

TEST_F(SourcesView, FieldsCarryTheirIdentitiesAndPlaceholders) {
  frame();
  for (auto [kind, placeholder] : std::initializer_list<std::pair<const char*, const char*>>{
           {"query", "Search approved sources or ask a question"},
           {"model", "Absolute local BGE GGUF path"},
           {"root", "Absolute source folder path"},
           {"tags", "Tags, separated by commas"}}) {
    auto n = node(fmt::format("sources.input.{}", kind));
    ASSERT_TRUE(n) << kind;
    EXPECT_EQ(n->label, placeholder);
  }
}

// The query field a host lends the panel (the workspace's Sources composer) is published as the
// panel's query field, beside the three the panel makes.
TEST_F(SourcesView, ALentQueryFieldIsPublishedAsTheQueryInput) {
  auto lent = with([](App& app) {
    return app.new_entity<input::TextInput>(
        [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create("Ask", fcx); });
  });
  auto hosted = with([&](App& app) {
    auto made = app.new_entity<SourcesPanel>([&](Cx& cx) { return SourcesPanel::create(tree->service, lent, cx); });
    made.update(app, [&](SourcesPanel& p, Cx& cx) { p.set_semantic_scene(scene, cx); });
    return made;
  });
  const auto identity = with([&](App& app) { return lent.read(app).semantic_identity(); });
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, "sources.input.query");
  EXPECT_EQ(identity->label, std::optional<std::string>("Search approved sources or ask a question"));
  const auto root = with([&](App& app) { return hosted.read(app).field(SourcesField::root).read(app).semantic_identity(); });
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, "sources.input.root");
}

TEST_F(SourcesView, KeysOperateTheFocusedControlAndTabWalksThem) {
  ready_with_results("harbour");
  const auto focus_of = [&](const std::string& control) { return *node("sources.control." + control)->focus_handle; };
  update_window([&](glaze::Window& w, App&) { w.focus(focus_of("kind:note")); });
  frame();
  press("enter");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving(); }));
  EXPECT_EQ(in_panel([](SourcesPanel& p, Cx&) { return p.query().kind; }), "note");
  EXPECT_EQ(node("sources.control.kind:note")->selected, std::optional<bool>(true));

  update_window([&](glaze::Window& w, App&) { w.focus(focus_of("sort:name")); });
  frame();
  press("space");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving(); }));
  EXPECT_EQ(in_panel([](SourcesPanel& p, Cx&) { return p.query().sort; }), "name");

  // Tab goes on to the next control, Shift+Tab back again.
  press("tab");
  EXPECT_EQ(focused(), focus_of("sort:modified"));
  press("tab", {.shift = true});
  EXPECT_EQ(focused(), focus_of("sort:name"));

  // A refused action on a control says why in the panel's message line.
  in_panel([](SourcesPanel& p, Cx& cx) { p.set_visible(false, cx); });
  update_window([&](glaze::Window& w, App&) { w.focus(focus_of("refresh")); });
  press("enter");
  EXPECT_EQ(in_panel([](SourcesPanel& p, Cx&) { return p.message().value_or(""); }), std::string(kNotVisible));
}

TEST(SourcesDisplayPreview, CutsByCharactersAndMarksOnlyWhatWasCut) {
  const std::string long_text(5000, 'x');
  const std::string title128(128, 't');
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "é";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {long_text, 4096, std::string(4096, 'x') + "… (display preview)"},
      {title128, 128, title128},
      {"", 256, ""},
      // Two bytes a character: 128 characters kept, never half of one.
      {accents, 128, accents.substr(0, 256) + "… (display preview)"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_preview(c.text, c.limit), c.shown) << c.text.size();
}

}  // namespace sources_view_test
}  // namespace
}  // namespace halvo::sources
