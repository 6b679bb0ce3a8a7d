// The row's path and title match: the home folder written "~" only for itself and what lies
// under it, and the first case-insensitive place of the query in the title.
#include "ui/catalogue/result_view.h"

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"

namespace halvo::catalogue {
namespace {
namespace result_view_test {

// The home folder must match as whole path components: "/home/annex" begins with the text
// "/home/ann" but is left alone. A trailing slash on the home makes no difference, and an empty
// home or "/" shortens nothing, although every absolute path lies under "/".
TEST(CatalogueResultView, PathsUnderTheHomeFolderAreWrittenWithATilde) {
  struct Case {
    const char* path;
    const char* home;
    const char* shown;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann", "~"},
      {"/home/ann/notes/a.md", "/home/ann", "~/notes/a.md"},
      {"/home/ann", "/home/ann/", "~"},
      {"/home/annex/a.md", "/home/ann", "/home/annex/a.md"},
      {"/srv/data", "/home/ann", "/srv/data"},
      {"/home/ann/a", "", "/home/ann/a"},
      {"/etc/hosts", "/", "/etc/hosts"},
  };
  for (const auto& c : cases) EXPECT_EQ(home_relative(c.path, c.home), c.shown) << c.path << " under " << c.home;
}

// A match is a half-open range of byte offsets into the title as written, not into a lowered copy.
// In "Ein ÄPFEL" the Ä starts at byte 4 and takes two bytes, so "äpf" covers 4 to 8. The Kelvin
// sign takes three bytes where its lowered k takes one, so "kel" ends at 5 rather than 3.
TEST(CatalogueResultView, TheFirstCaseInsensitivePlaceOfTheQueryIsMatched) {
  struct Case {
    const char* title;
    const char* query;
    std::optional<TitleMatch> match;
  };
  // "Mme Memo" pins the first place, inside a word, over the later word start at 4. "rpt" shows
  // that letters must be adjacent, and a query of blanks matches nothing instead of everywhere.
  const Case cases[] = {
      {"Read Me", "me", TitleMatch{5, 7}},
      {"README", "me", TitleMatch{4, 6}},
      {"Mme Memo", "ME", TitleMatch{1, 3}},
      {"Ein ÄPFEL", "äpf", TitleMatch{4, 8}},
      {"\u212Aelvin", "kel", TitleMatch{0, 5}},  // the Kelvin sign lowers to an ASCII k
      {"Report", "rpt", std::nullopt},
      {"Report", "  ", std::nullopt},
      {"Re", "Report", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_match(c.title, c.query), c.match) << c.title << " / " << c.query;
}


// For content the label comes from the passage's kind, with "document" shown as "Source". For
// objects it comes from the application id or the directory flag, and a row with neither is a
// "File".
TEST(CatalogueResultView, KindLabelsFollowTheHit) {
  const auto content = [](const char* kind) {
    Passage passage;
    passage.object_kind = kind;
    return CatalogueRow{ContentHit{passage}};
  };
  ObjectHit app;
  app.application_id = "org.example.App";
  ObjectHit folder;
  folder.is_directory = true;
  const struct {
    CatalogueRow row;
    std::string_view label;
  } cases[] = {
      {CommandRow{}, "Command"},
      {QuicklinkRow{}, "Quicklink"},
      {content("snippet"), "Snippet"},
      {content("note"), "Note"},
      {content("document"), "Source"},
      {ObjectRow{app}, "Application"},
      {ObjectRow{folder}, "Folder"},
      {ObjectRow{}, "File"},
      {DirectPath{DirectPathHit{.directory = true}}, "Folder"},
      {DirectPath{}, "File"},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_kind_label(c.row), c.label) << c.label;
}

TEST(CatalogueResultView, AnEmptyListSaysWhyAndOffersRetryAfterAFailure) {
  using S = SearchState;
  // Each row gives a status, its sentence, whether the compact form shows it, and whether retry is
  // offered. A message wins over the loading text even with the flag set, as the first row shows.
  // An absent count differs from zero: updating without one says that there are no matches yet,
  // while ready with 0 says "No matches".
  const struct {
    ResultStatus status;
    std::string text;
    bool compact_shown;
    bool retry;
  } cases[] = {
      {{"File catalogue unavailable: gone", true, S::Failed, {}}, "File catalogue unavailable: gone", true, true},
      {{{}, true, S::Idle, {}}, "Loading file catalogue…", false, false},
      {{{}, false, S::Idle, {}}, "Search all files", false, false},
      {{{}, false, S::Searching, {}}, "Searching…", false, false},
      {{{}, false, S::Updating, 3}, "3 results · Updating…", true, false},
      {{{}, false, S::Updating, {}}, "No matches yet. The search index is updating.", true, false},
      {{{}, false, S::Ready, 2}, "2 results", true, false},
      {{{}, false, S::Ready, 0}, "No matches", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_status_text(c.status), c.text);
    // The compact form leaves out the loading, idle and searching sentences; the full form shows
    // every status in the table.
    EXPECT_EQ(result_status_shown(c.status, true), c.compact_shown) << c.text;
    EXPECT_TRUE(result_status_shown(c.status, false)) << c.text;
    EXPECT_EQ(result_retry_offered(c.status), c.retry) << c.text;
  }
  // These strings are a contract with the published rows: the ids carry query generation and row,
  // and the action adds the publication number last, here 9.
  EXPECT_EQ(result_element_id(4, 2), "catalogue.result.4.2");
  EXPECT_EQ(hit_element_id(4, 2), "catalogue.hit.4.2");
  EXPECT_EQ(result_action(4, 2, 9), "open:4:2:9");
  EXPECT_EQ(result_label("notes.md", "Note", "~/notes.md"), "notes.md, Note, ~/notes.md");
}


// What the view publishes for screen readers, drawn in a headless window: the list as "Search
// results" with one row per hit read as title, kind and path and pressed through the shell
// router; after a failure the status (announced only outside the compact form) and "Retry file
// search", whose press is the router's "catalogue:retry".
class PublishedResults : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The window has to exist before the scene, which takes its identity, and before the panel
  // entity. The first draw therefore finds neither and shows an empty body; the closing frame()
  // draws both.
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    semantic::PaintedSemantics window_node;
    window_node.author_key = "halvo.window";
    window_node.role = semantic::Role::Window;
    window_node.label = "Halvo";
    // The callback reads the panel and scene members anew at each draw, so filling them later is
    // enough to change what is drawn.
    open([this, window_node](glaze::Window&, glaze::App&) {
      auto body = panel ? glaze::into_any_element(glaze::div().size_full().child(*panel))
                        : glaze::into_any_element(glaze::div().size_full());
      if (!scene) return body;
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene, std::move(body)).root().snapshot(window_node));
    });
    update_window([&](glaze::Window& w, glaze::App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    with([&](glaze::App& app) {
      panel = app.new_entity<CataloguePanel>([](glaze::Context<CataloguePanel>& cx) { return CataloguePanel(cx); });
      // The unavailable scope together with a query leaves the panel in the Failed state, which is
      // where each test starts.
      panel->update(app, [&](CataloguePanel& p, glaze::Context<CataloguePanel>& cx) {
        p.set_semantic_scene(scene);
        p.install_scope(std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: gone"}}), cx);
        p.set_active(true, cx);
        p.set_query("a", cx);
      });
    });
    frame();
  }
  void TearDown() override { panel.reset(); }
  // Runs f on the panel inside an app update and hands back its result, so tests can read state as
  // well as change it.
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](glaze::App& app) {
      return panel->update(app, [&](CataloguePanel& p, glaze::Context<CataloguePanel>& cx) { return f(p, cx); });
    });
  }
  // The order matters: parked work is finished first so its results reach the panel, then the
  // windows are marked for redrawing, and only then is a frame requested. Call it after a change
  // and before reading node().
  void frame() {
    platform->dispatcher()->run_until_parked();
    with([](glaze::App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Entries without painted semantics are passed over, so an empty answer means that no painted
  // element has that key.
  std::optional<semantic::PaintedSemantics> node(const std::string& key) {
    for (const auto& e : scene->entries())
      if (e.author_key == key && e.painted) return e.painted;
    return std::nullopt;
  }
  // Gives the text sent by the first click action with a string payload, or an empty string when
  // there is none, so a missing press shows up as a mismatch.
  static std::string pressed(const semantic::PaintedSemantics& n) {
    for (const auto& a : n.actions)
      if (a.kind == semantic::ActionKind::Click)
        if (const auto* text = std::get_if<std::string>(&a.payload)) return *text;
    return {};
  }

  // Shared by the window callback, which paints into it, the panel, which is handed it in SetUp,
  // and node(), which reads it.
  semantic::SemanticSceneHandle scene;
  std::optional<glaze::Entity<CataloguePanel>> panel;
};

TEST_F(PublishedResults, AFailedSearchOffersRetryAndTheStatusOutsideTheCompactForm) {
  ASSERT_EQ(in_panel([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Failed);
  // One panel is switched from full to compact, so the second pass also checks that the status
  // painted by the first has gone, while retry stays in both.
  for (bool compact : {false, true}) {
    in_panel([&](CataloguePanel& p, auto&) { p.set_compact(compact); });
    frame();
    ASSERT_TRUE(node("catalogue.search")) << compact;
    EXPECT_EQ(node("catalogue.search")->label, "Catalogue") << compact;
    auto retry = node("catalogue.retry");
    ASSERT_TRUE(retry) << compact;
    EXPECT_EQ(retry->role, semantic::Role::Button);
    EXPECT_EQ(retry->label, "Retry file search");
    EXPECT_EQ(pressed(*retry), "catalogue:retry");
    auto status = node("catalogue.status");
    if (compact) {
      EXPECT_FALSE(status);
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->label, "File catalogue unavailable: gone");
      EXPECT_EQ(status->live, std::optional<std::uint8_t>(1));
    }
  }
}

TEST_F(PublishedResults, TheRowsArePublishedAsSearchResults) {
  in_panel([](CataloguePanel& p, auto&) {
    PanelSearchResult result;
    // Path and name are both the full path, which is why it appears twice in the labels expected
    // below.
    for (const char* path : {"/srv/a.txt", "/srv/b"}) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
    std::get<DirectPath>(result.rows[1]).hit.directory = true;
    // Results are accepted against a ticket; taking the panel's current one makes these count as
    // the answer to the present query.
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
  });
  frame();
  // Read after the results are applied, because row ids contain the query generation and actions
  // also contain the publication number.
  const auto [q, n] = in_panel([](CataloguePanel& p, auto&) { return std::pair(p.query_generation(), p.publication()); });
  auto view = node("catalogue.search");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->role, semantic::Role::Group);
  EXPECT_EQ(view->label, "Catalogue");
  auto list = node("catalogue.results");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role, semantic::Role::Group);
  EXPECT_EQ(list->label, "Search results");
  // Accepted results replace the failure from SetUp, so the retry button must be gone.
  EXPECT_FALSE(node("catalogue.retry"));
  const struct {
    std::size_t row;
    std::string label;
  } rows[] = {{0, "/srv/a.txt, File, /srv/a.txt"}, {1, "/srv/b, Folder, /srv/b"}};
  for (const auto& r : rows) {
    auto row = node(result_element_id(q, r.row));
    ASSERT_TRUE(row) << r.row;
    EXPECT_EQ(row->label, r.label);
    // The published press puts "catalogue:" before the row's own action, so "open:4:2:9" would be
    // sent as "catalogue:open:4:2:9".
    EXPECT_EQ(pressed(*row), "catalogue:" + result_action(q, r.row, n));
    // The first row is selected without any key press, and the other explicitly reports false
    // rather than no value.
    EXPECT_EQ(row->selected, std::optional<bool>(r.row == 0));
  }
}

}  // namespace result_view_test
}  // namespace
}  // namespace halvo::catalogue
