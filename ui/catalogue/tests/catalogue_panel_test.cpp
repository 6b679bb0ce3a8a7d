#include <algorithm>
#include <thread>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glaze/app/app.h"
#include "testing/glaze/test_platform.h"
#include "testing/wait_for.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/catalogue/indexed_snippet.h"
#include "ui/catalogue/tests/catalogue_tree.h"

namespace halvo::catalogue {
namespace {
namespace catalogue_panel_test {

using namespace std::chrono_literals;

bool has_row(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Waits until the catalogue's own threads are done with the tree: its name row is found and its
// change counter agrees across two looks some time apart, so that only the test moves it.
bool settled(Tree& t) {
  std::optional<std::uint64_t> last;
  return halvo::testing::wait_for(
      [&] {
        if (!has(t.search("rep"), "name", t.files + "/report-2024.pdf")) return false;
        const std::uint64_t now = t.scope->live()->sync_changes();
        return std::exchange(last, now) == now;
      },
      60s, 500ms);
}

// The panel on the deterministic test platform: background searches run on the test's thread
// when the queues are drained, so the order of results is the test's to choose.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = borrow.app().new_entity<CataloguePanel>([](glaze::Context<CataloguePanel>& cx) { return CataloguePanel(cx); });
    notifications = std::make_shared<int>(0);
    observed = borrow.app().new_observer(panel->entity_id(), [n = notifications](glaze::App&) {
      ++*n;
      return true;
    });
  }
  void TearDown() override {
    observed.reset();
    panel.reset();
    cell.reset();
  }
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](CataloguePanel& p, glaze::Context<CataloguePanel>& cx) { return f(p, cx); });
  }
  void drain() { platform->dispatcher()->run_until_parked(); }
  void start(const std::shared_ptr<const CatalogueScope>& scope) {
    update([&](CataloguePanel& p, auto& cx) {
      p.install_scope(scope, cx);
      p.set_active(true, cx);
    });
    drain();
  }
  std::vector<std::string> paths() {
    return update([](CataloguePanel& p, auto&) {
      std::vector<std::string> out;
      for (const auto& r : p.rows()) out.push_back(row_path(r));
      return out;
    });
  }

  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<CataloguePanel>> panel;
  std::shared_ptr<int> notifications;
  std::optional<glaze::Subscription> observed;
};

TEST_F(Panel, TypingQuicklyAppliesOnlyTheLastQuery) {
  Tree t;
  ASSERT_TRUE(t.scope);
  // The catalogue has its names before the panel types.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return has(t.search("rep"), "name", t.files + "/report-2024.pdf"); }, 30s));
  start(t.scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("ho", cx); });
  update([](CataloguePanel& p, auto& cx) { p.set_query("rep", cx); });  // while "ho" is searching
  EXPECT_TRUE(update([](CataloguePanel& p, auto&) { return p.searching(); }));
  drain();
  // "ho"'s rows (holiday.txt) were never shown: its result came for an old generation, and the
  // search for "rep" started as soon as it ended.
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), 2u);
  const auto shown = paths();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), t.files + "/report-2024.pdf");
  for (const auto& path : shown) EXPECT_NE(path, t.files + "/holiday.txt");
  // Ready, or Updating while the content indexing still runs.
  const auto state = update([](CataloguePanel& p, auto&) { return p.status().state; });
  EXPECT_TRUE(state == SearchState::Ready || state == SearchState::Updating) << state_name(state);

  // The same text again starts nothing and says nothing.
  const int before = *notifications;
  update([](CataloguePanel& p, auto& cx) { p.set_query("rep", cx); });
  drain();
  EXPECT_EQ(*notifications, before);
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), 2u);

  // Spaces only: idle, no search, no rows.
  update([](CataloguePanel& p, auto& cx) { p.set_query("   ", cx); });
  drain();
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Idle);
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), 2u);
}

TEST_F(Panel, AChangeDuringASearchLeadsToOneFreshnessCheck) {
  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(settled(t));
  start(t.scope);
  const auto checks = update([](CataloguePanel& p, auto&) { return p.checks_started(); });
  // The change wakes the watcher, which runs while the search is still in flight.
  update([&](CataloguePanel& p, auto& cx) {
    t.scope->live()->announce_change();
    p.set_query("report", cx);
  });
  drain();
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.checks_started(); }), checks + 1);
}

// The watcher sleeps on the catalogue's change signal: a shown panel over a catalogue at rest
// keeps no timer, and a change announced on another thread reaches the panel's main-thread
// queue by itself and runs the search again.
TEST_F(Panel, TheWatcherSleepsUntilTheCatalogueMoves) {
  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(settled(t));
  start(t.scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("report", cx); });
  drain();
  EXPECT_EQ(platform->dispatcher()->pending_timers(), 0u);
  const auto searches = update([](CataloguePanel& p, auto&) { return p.searches_started(); });
  std::thread([&] { t.scope->live()->announce_change(); }).join();
  EXPECT_GT(platform->dispatcher()->pending_main(), 0u);
  drain();
  EXPECT_GT(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), searches);
  EXPECT_TRUE(has_row(paths(), t.files + "/report-2024.pdf"));
  EXPECT_EQ(platform->dispatcher()->pending_timers(), 0u);
  // Hidden, the panel no longer follows: a change wakes nothing.
  update([](CataloguePanel& p, auto& cx) { p.set_active(false, cx); });
  drain();
  std::thread([&] { t.scope->live()->announce_change(); }).join();
  EXPECT_EQ(platform->dispatcher()->pending_main(), 0u);
}

// A search that met the catalogue locked by one of its writers (as on a loaded machine) shows
// the panel updating, not failed, and runs again after a short pause even though nothing in the
// catalogue moved since.
TEST_F(Panel, ASearchThatMetALockedCatalogueRunsAgain) {
  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return has(t.search("rep"), "name", t.files + "/report-2024.pdf"); }, 30s));
  start(t.scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("report", cx); });
  drain();
  const auto searches = update([](CataloguePanel& p, auto&) { return p.searches_started(); });
  const bool applied = update([](CataloguePanel& p, auto&) {
    return p.apply_results(p.ticket(), PanelSearchResult{.message = "database is locked", .contended = true});
  });
  ASSERT_TRUE(applied);
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Updating);
  drain();  // the watcher, nudged, waits out the pause
  platform->dispatcher()->advance_clock(kContendedRetry * 2);
  drain();
  EXPECT_GT(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), searches);
  EXPECT_TRUE(has_row(paths(), t.files + "/report-2024.pdf"));
  EXPECT_NE(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Failed);
}

// A search limited to a folder follows that folder: a file added there is found without a new
// query, through the folder's own temporary catalogue, which the whole catalogue does not cover.
TEST_F(Panel, AFolderSearchFollowsItsFolder) {
  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(settled(t));
  t.dir.write("folder/alpha-one.txt", "a\n");
  const std::string folder = t.dir / "folder";
  start(t.scope);
  update([&](CataloguePanel& p, auto& cx) {
    p.set_directory_scope(folder, cx);
    p.set_query("alpha", cx);
  });
  const auto shows = [&](const std::string& path) {
    return halvo::testing::wait_for(
        [&] {
          drain();
          return has_row(paths(), path);
        },
        60s, 100ms);
  };
  ASSERT_TRUE(shows(folder + "/alpha-one.txt"));
  t.dir.write("folder/alpha-two.txt", "b\n");
  EXPECT_TRUE(shows(folder + "/alpha-two.txt"));
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.query(); }), "alpha");
}

TEST_F(Panel, AFrozenScopeIsNeverWatchedNorChecked) {
  halvo::testing::TempDir dir;
  auto scope = std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: gone"}});
  start(scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("report", cx); });
  drain();
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status(); }),
            (SearchStatus{SearchState::Failed, "File catalogue unavailable: gone"}));
  // Selecting a row of an older query is refused.
  auto stale = update([](CataloguePanel& p, auto&) { return p.selected_row({"rep", 0}); });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "The catalogue query changed. Select a current result.");
}

// The selection stops at the first and the last row; with no rows the keys are not taken.
TEST_F(Panel, UpOnTheFirstRowAndDownOnTheLastStay) {
  EXPECT_FALSE(update([](CataloguePanel& p, auto& cx) { return p.move_selection(1, cx); }));
  update([](CataloguePanel& p, auto& cx) {
    p.set_query("a", cx);
    PanelSearchResult result;
    for (const char* path : {"/a/1", "/a/2", "/a/3"}) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
  });
  const struct {
    int step;
    std::size_t selected;
  } steps[] = {{-1, 0}, {1, 1}, {1, 2}, {1, 2}, {-5, 0}};
  for (const auto& s : steps) {
    EXPECT_TRUE(update([&](CataloguePanel& p, auto& cx) { return p.move_selection(s.step, cx); }));
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.selected(); }), s.selected) << s.step;
  }
}


// New user catalogues rebuild the model: the rows and the selection of the old one go at once,
// the panel says it is searching (a typed query) or browsing (a blank one), and over a real
// catalogue the new model's search brings the rows back.
TEST_F(Panel, ReplacingTheModelClearsWhatTheOldOneShowed) {
  const auto shown_for = [&](std::string_view query) {
    update([&](CataloguePanel& p, auto& cx) {
      p.set_query(query, cx);
      PanelSearchResult result;
      for (const char* path : {"/a/1", "/a/2"}) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
      ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
      ASSERT_TRUE(p.move_selection(1, cx));
    });
  };
  // The owner decides searching from the query it reads; the panel shows what it is told.
  const struct {
    bool searching;
    SearchState state;
  } cases[] = {{true, SearchState::Searching}, {false, SearchState::Idle}};
  for (const auto& c : cases) {
    shown_for(c.searching ? "a" : "b");
    const int before = *notifications;
    update([&](CataloguePanel& p, auto& cx) {
      p.replace_model(std::make_shared<user_catalogues::UserCatalogueSnapshot>(), c.searching, cx);
    });
    EXPECT_TRUE(paths().empty()) << c.searching;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.selected(); }), 0u) << c.searching;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), c.state) << c.searching;
    EXPECT_GT(*notifications, before) << c.searching;
  }

  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(settled(t));
  start(t.scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("rep", cx); });
  drain();
  ASSERT_TRUE(has_row(paths(), t.files + "/report-2024.pdf"));
  const auto searches = update([](CataloguePanel& p, auto&) { return p.searches_started(); });
  update([](CataloguePanel& p, auto& cx) {
    p.replace_model(std::make_shared<user_catalogues::UserCatalogueSnapshot>(), true, cx);
  });
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), searches + 1);
  drain();
  EXPECT_TRUE(has_row(paths(), t.files + "/report-2024.pdf"));
}

// The selection of the previous run comes back with the first results of its query: by the
// selected row's key where it is listed again, else by its position (clamped); another query's
// results, or later results, keep the list's own selection.
TEST_F(Panel, TheRestoredSelectionFindsItsRowAgain) {
  const struct {
    const char* name;
    std::string query;
    std::optional<std::string> key;
    std::uint64_t index;
    std::vector<std::string> paths;
    std::size_t selected;
  } cases[] = {
      // First, while the list has never scrolled.
      {"another query", "b", "path:/a/2", 1, {"/a/1", "/a/2"}, 0},
      {"key listed elsewhere", "a", "path:/a/2", 0, {"/a/9", "/a/1", "/a/2"}, 2},
      {"key gone, index kept", "a", "path:/a/7", 1, {"/a/1", "/a/2", "/a/3"}, 1},
      {"index past the end", "a", std::nullopt, 9, {"/a/1", "/a/2"}, 1},
  };
  for (const auto& c : cases) {
    update([&](CataloguePanel& p, auto& cx) {
      p.set_query("", cx);
      p.restore_selection({c.query, c.key, c.index, {0, -40}});
      p.set_query("a", cx);
      PanelSearchResult result;
      for (const auto& path : c.paths) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
      ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
    });
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.selected(); }), c.selected) << c.name;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.scroll_offset().y; }), c.query == "a" ? -40.0f : 0.0f)
        << c.name;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return row_key(p.rows().front()); }), "path:" + c.paths.front());
  }
  // Later results of the same query keep the list's own selection.
  update([](CataloguePanel& p, auto& cx) {
    (void)p.move_selection(-5, cx);
    PanelSearchResult result;
    for (const char* path : {"/a/1", "/a/2", "/a/3"}) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
  });
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.selected(); }), 0u);
}

// The action texts are tied to the query and the results list they were drawn for.
TEST_F(Panel, ActionTextsOpenOnlyWhatTheyWereDrawnFor) {
  std::vector<std::size_t> opened;
  std::vector<std::string> symbols;
  int retries = 0;
  std::vector<glaze::Subscription> subs;
  update([&](CataloguePanel&, auto& cx) {
    const auto& self = *panel;
    subs.push_back(cx.template subscribe<OpenRowRequested>(
        self, [&](CataloguePanel&, auto, const OpenRowRequested& e, auto&) { opened.push_back(e.row); }));
    subs.push_back(cx.template subscribe<OpenSymbolsRequested>(
        self, [&](CataloguePanel&, auto, const OpenSymbolsRequested& e, auto&) { symbols.push_back(e.query); }));
    subs.push_back(cx.template subscribe<RetryRequested>(
        self, [&](CataloguePanel&, auto, const RetryRequested&, auto&) { ++retries; }));
  });
  const auto publish = [&](std::vector<std::string> paths) {
    update([&](CataloguePanel& p, auto&) {
      PanelSearchResult result;
      for (const auto& path : paths) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
      ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
    });
  };
  update([](CataloguePanel& p, auto& cx) { p.set_query("a", cx); });
  publish({"/a/1", "/a/2", "/a/3"});
  const auto g = update([](CataloguePanel& p, auto&) { return p.query_generation(); });
  const auto pub = update([](CataloguePanel& p, auto&) { return p.publication(); });
  // The same rows again are not a new list; other rows are.
  publish({"/a/1", "/a/2", "/a/3"});
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.publication(); }), pub);

  const std::string cur = std::to_string(g), now = std::to_string(pub);
  const struct {
    std::string action;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"open:" + cur + ":1:" + now, ""},
      {"open:+" + cur + ":+2:+" + now, ""},
      // The index equal to the count is the Symbols row, reached only through "symbols:".
      {"open:" + cur + ":3:" + now, "The catalogue query changed. Select a current result."},
      {"open:" + std::to_string(g - 1) + ":0:" + now, "The catalogue query changed. Select a current result."},
      {"open:" + cur + ":0:" + std::to_string(pub + 1), "The catalogue query changed. Select a current result."},
      {"open:" + cur + ":0:" + now + ":9", "Unknown catalogue action"},
      {"open:" + cur + ":0", "Unknown catalogue action"},
      {"Open:" + cur + ":0:" + now, "Unknown catalogue action"},
      {"reveal", "Unknown catalogue action"},
      {"open::0:" + now, "Invalid catalogue result identity"},
      {"open:-1:0:" + now, "Invalid catalogue result identity"},
      {"open: " + cur + ":0:" + now, "Invalid catalogue result identity"},
      {"open:" + cur + ":18446744073709551616:" + now, "Invalid catalogue result index"},
      {"open:" + cur + ":0:x", "Invalid catalogue publication"},
      {"symbols:" + std::to_string(g + 1), "The search changed. Select the current Symbols result."},
      {"symbols:", "The search changed. Select the current Symbols result."},
      {"symbols:" + cur, ""},
  };
  for (const auto& c : cases) {
    auto done = update([&](CataloguePanel& p, auto& cx) { return p.handle_action(c.action, cx); });
    if (c.refusal.empty()) EXPECT_TRUE(done) << c.action << ": " << done.error().message;
    else ASSERT_FALSE(done) << c.action;
    if (!c.refusal.empty()) { EXPECT_EQ(done.error().message, c.refusal) << c.action; }
  }
  drain();
  EXPECT_EQ(opened, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(symbols, (std::vector<std::string>{"a"}));

  // A query of spaces has no Symbols row.
  update([](CataloguePanel& p, auto& cx) { p.set_query("  ", cx); });
  const auto spaces = std::to_string(update([](CataloguePanel& p, auto&) { return p.query_generation(); }));
  EXPECT_FALSE(update([&](CataloguePanel& p, auto& cx) { return p.handle_action("symbols:" + spaces, cx); }));

  // A retry advances the generation, so texts drawn before it are refused.
  update([](CataloguePanel& p, auto& cx) { p.set_query("a", cx); });
  publish({"/a/1"});
  const auto before = update([](CataloguePanel& p, auto&) { return p.ticket(); });
  const auto drawn = fmt::format("open:{}:0:{}", before.generation, update([](CataloguePanel& p, auto&) { return p.publication(); }));
  EXPECT_TRUE(update([](CataloguePanel& p, auto& cx) { return p.handle_action("retry", cx); }));
  drain();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.query_generation(); }), before.generation + 1);
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Searching);
  auto stale = update([&](CataloguePanel& p, auto& cx) { return p.handle_action(drawn, cx); });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "The catalogue query changed. Select a current result.");
}

// The result view's controls: a row's open action counts only for the list it was drawn for,
// and Retry runs a failed search again.
TEST_F(Panel, ARowOpensOnlyFromItsOwnListAndRetryRunsAFailedSearchAgain) {
  struct Probe {};
  std::vector<std::size_t> opened;
  std::optional<glaze::Subscription> watch;
  std::optional<glaze::Entity<Probe>> probe;
  {
    auto borrow = cell->borrow_mut();
    probe = borrow.app().new_entity<Probe>([](glaze::Context<Probe>&) { return Probe{}; });
    watch = probe->update(borrow.app(), [&](Probe&, glaze::Context<Probe>& cx) {
      return cx.template subscribe<OpenRowRequested>(
          *panel, [&](Probe&, const auto&, const OpenRowRequested& e, glaze::Context<Probe>&) { opened.push_back(e.row); });
    });
  }
  start(std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: gone"}}));
  update([](CataloguePanel& p, auto& cx) { p.set_query("a", cx); });
  drain();
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Failed);
  const std::uint64_t before = update([](CataloguePanel& p, auto&) { return p.searches_started(); });
  EXPECT_TRUE(update([](CataloguePanel& p, auto& cx) { return p.handle_action("retry", cx); }));
  // The retry let the failed catalogue go: the search runs once its owner installs it again.
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), before);
  update([](CataloguePanel& p, auto& cx) {
    p.install_scope(std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: gone"}}), cx);
  });
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), before + 1);
  drain();

  update([](CataloguePanel& p, auto&) {
    PanelSearchResult result;
    for (const char* path : {"/a/1", "/a/2"}) result.rows.push_back(DirectPath{DirectPathHit{path, path}});
    result.data_version = 7;
    result.data_marker = 40;
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
    EXPECT_EQ(p.indexed_objects(), 40u);
  });
  const std::uint64_t q = update([](CataloguePanel& p, auto&) { return p.query_generation(); });
  const std::uint64_t n = update([](CataloguePanel& p, auto&) { return p.publication(); });
  const struct {
    std::string action;
    std::optional<std::string> refusal;
  } cases[] = {
      {fmt::format("open:{}:1:{}", q, n), std::nullopt},
      {fmt::format("open:{}:1:{}", q, n + 1), std::string(kQueryChanged)},
      {fmt::format("open:{}:1:{}", q + 1, n), std::string(kQueryChanged)},
      {fmt::format("open:{}:2:{}", q, n), std::string(kQueryChanged)},
      {fmt::format("open:{}:x:{}", q, n), std::string("Invalid catalogue result index")},
      {"open:1:2", std::string("Unknown catalogue action")},
  };
  for (const auto& c : cases) {
    auto done = update([&](CataloguePanel& p, auto& cx) { return p.handle_action(c.action, cx); });
    EXPECT_EQ(done ? std::nullopt : std::optional(done.error().message), c.refusal) << c.action;
  }
  EXPECT_EQ(opened, std::vector<std::size_t>{1});
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.selected(); }), 1u);
}

// A retry lets the catalogue go with its search: nothing the old catalogue answers is shown, not
// the rows of a search it was running nor a search over it afterwards, and the panel shows itself
// pending until the catalogue opened again answers, here with its failure.
TEST_F(Panel, NoAnswerOfTheOldCatalogueIsShownAfterARetry) {
  Tree t;
  ASSERT_TRUE(t.scope);
  ASSERT_TRUE(settled(t));
  int retries = 0;
  struct Probe {};
  std::optional<glaze::Subscription> watch;
  std::optional<glaze::Entity<Probe>> probe;
  {
    auto borrow = cell->borrow_mut();
    probe = borrow.app().new_entity<Probe>([](glaze::Context<Probe>&) { return Probe{}; });
    watch = probe->update(borrow.app(), [&](Probe&, glaze::Context<Probe>& cx) {
      return cx.template subscribe<RetryRequested>(
          *panel, [&](Probe&, const auto&, const RetryRequested&, glaze::Context<Probe>&) { ++retries; });
    });
  }
  start(t.scope);
  update([](CataloguePanel& p, auto& cx) { p.set_query("rep", cx); });
  drain();
  ASSERT_TRUE(has_row(paths(), t.files + "/report-2024.pdf"));
  const struct {
    const char* what;
    bool in_flight;
  } cases[] = {{"published rows", false}, {"a search in flight", true}};
  for (const auto& c : cases) {
    update([&](CataloguePanel& p, auto& cx) {
      p.install_scope(t.scope, cx);
      if (c.in_flight) p.set_query("holi", cx);
    });
    if (!c.in_flight) drain();
    const auto searched = update([](CataloguePanel& p, auto&) { return p.searches_started(); });
    update([](CataloguePanel& p, auto& cx) { p.retry(cx); });
    drain();
    EXPECT_GT(retries, 0) << c.what;
    EXPECT_TRUE(paths().empty()) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.searches_started(); }), searched) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Searching) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status_line(); }), "Loading file catalogue…") << c.what;
    update([](CataloguePanel& p, auto& cx) {
      p.install_scope(std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: moved"}}), cx);
    });
    drain();
    EXPECT_TRUE(paths().empty()) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Failed) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().message; }), "File catalogue unavailable: moved")
        << c.what;
  }
  // A blank query shows the empty list after a retry, not a pending one.
  update([](CataloguePanel& p, auto& cx) {
    p.set_query(" ", cx);
    p.retry(cx);
  });
  EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }), SearchState::Idle);
}

// A workspace started over a frozen session searches that catalogue alone: an opened session sets
// the search option that leaves the saved commands out, and each retry sets it again from whether
// a session manifest was given, so a session that failed to open still lists no saved command,
// while the live catalogue's failure lists them.
TEST_F(Panel, TheFrozenSessionOptionFollowsTheManifestAtEachRetry) {
  auto saved = std::make_shared<user_catalogues::UserCatalogueSnapshot>();
  saved->commands.push_back({.name = "alpha build", .command = "make"});
  const auto frozen = std::make_shared<CatalogueScope>(CatalogueScope{FrozenScope{}});
  const auto unavailable =
      std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"File catalogue unavailable: gone"}});
  const auto option = [&] { return update([](CataloguePanel& p, auto&) { return p.search_options().frozen_session; }); };
  const struct {
    const char* what;
    std::optional<std::string> session;
    bool frozen;
  } cases[] = {
      {"live catalogue", std::nullopt, false},
      {"frozen session", "/sessions/catalogue.json", true},
  };
  for (const auto& c : cases) {
    update([&](CataloguePanel& p, auto& cx) {
      p.set_active(false, cx);
      p.set_query("", cx);
      p.set_session_path(c.session);
      p.install_scope(frozen, cx);
    });
    EXPECT_TRUE(option()) << c.what << ": an opened frozen session sets it";
    update([](CataloguePanel& p, auto& cx) { p.retry(cx); });
    EXPECT_EQ(option(), c.frozen) << c.what;
    update([&](CataloguePanel& p, auto& cx) {
      p.install_matcher(saved, cx);
      p.install_scope(unavailable, cx);
      p.set_active(true, cx);
      p.set_query("alpha", cx);
    });
    drain();
    const auto commands = update([](CataloguePanel& p, auto&) {
      return std::ranges::count_if(p.rows(), [](const CatalogueRow& r) { return std::holds_alternative<CommandRow>(r); });
    });
    EXPECT_EQ(commands, c.frozen ? 0 : 1) << c.what;
    EXPECT_EQ(update([](CataloguePanel& p, auto&) { return p.status().state; }),
              c.frozen ? SearchState::Failed : SearchState::Ready)
        << c.what;
  }
}

}  // namespace catalogue_panel_test
}  // namespace
}  // namespace halvo::catalogue

namespace halvo::catalogue {
namespace {
namespace catalogue_panel_test {

// Opening what is selected: the query as typed when no row is, a snippet passage as a request
// to insert it, every other row as a request to open it.
TEST_F(Panel, OpeningSubmitsTheQueryWithNothingSelectedAndNeverOpensASnippet) {
  std::vector<std::string> events;
  std::vector<glaze::Subscription> subs;
  update([&](CataloguePanel&, auto& cx) {
    const auto& self = *panel;
    subs.push_back(cx.template subscribe<OpenRowRequested>(self, [&](CataloguePanel&, auto, const OpenRowRequested& e, auto&) {
      events.push_back(fmt::format("open {} {}", e.row, row_path(e.result)));
    }));
    subs.push_back(cx.template subscribe<InsertSnippetRequested>(
        self, [&](CataloguePanel&, auto, const InsertSnippetRequested& e, auto&) {
          events.push_back(fmt::format("snippet {} {}", e.row, e.passage.path));
        }));
    subs.push_back(cx.template subscribe<OpenSymbolsRequested>(
        self, [&](CataloguePanel&, auto, const OpenSymbolsRequested& e, auto&) { events.push_back("query [" + e.query + "]"); }));
  });
  const auto open = [&] {
    const bool emitted = update([](CataloguePanel& p, auto& cx) { return p.open_selected(cx); });
    drain();
    return emitted;
  };
  const auto publish = [&] {
    update([](CataloguePanel& p, auto&) {
      PanelSearchResult result;
      Passage note, snippet;
      note.path = "/n/minutes.md";
      snippet.path = "/s/signature.txt";
      snippet.object_kind = "snippet";
      result.rows = {ContentHit{note}, ContentHit{snippet}, DirectPath{DirectPathHit{"/a/1", "1"}}};
      ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
    });
  };
  struct Step {
    const char* query;  // null: keep the query and publish the three rows
    int move;
    bool emitted;
    const char* event;  // null: none
  };
  const Step steps[] = {
      {"   ", 0, false, nullptr},             // blanks with nothing selected
      {" ab ", 0, true, "query [ ab ]"},      // as typed, before any row arrived
      {nullptr, 0, true, "open 0 /n/minutes.md"},
      {nullptr, 1, true, "snippet 1 /s/signature.txt"},
      {nullptr, 2, true, "open 2 /a/1"},
  };
  for (const Step& s : steps) {
    events.clear();
    if (s.query) update([&](CataloguePanel& p, auto& cx) { p.set_query(s.query, cx); });
    else publish();
    if (s.move) update([&](CataloguePanel& p, auto& cx) { p.move_selection(s.move, cx); });
    EXPECT_EQ(open(), s.emitted) << (s.event ? s.event : "nothing");
    EXPECT_EQ(events, s.event ? std::vector<std::string>{s.event} : std::vector<std::string>{});
  }
  // With rows present and the Symbols row after them chosen, the query goes, not a row.
  const auto g = update([](CataloguePanel& p, auto&) { return p.query_generation(); });
  events.clear();
  EXPECT_TRUE(update([&](CataloguePanel& p, auto& cx) { return p.handle_action(fmt::format("symbols:{}", g), cx); }));
  drain();
  EXPECT_TRUE(open());
  EXPECT_EQ(events, (std::vector<std::string>{"query [ ab ]", "query [ ab ]"}));
  // A clicked snippet row is inserted, not opened.
  events.clear();
  const auto n = update([](CataloguePanel& p, auto&) { return p.publication(); });
  EXPECT_TRUE(update([&](CataloguePanel& p, auto& cx) { return p.handle_action(fmt::format("open:{}:1:{}", g, n), cx); }));
  drain();
  EXPECT_EQ(events, (std::vector<std::string>{"snippet 1 /s/signature.txt"}));
}

// Reveal names the selected row's file; a command, a quicklink or no row at all has none, and
// the key goes on. The symbols filter takes the query only with no row selected.
TEST_F(Panel, RevealNamesTheSelectedFileAndTheSymbolsFilterTakesOnlyAnUnansweredQuery) {
  std::vector<std::string> events;
  std::vector<glaze::Subscription> subs;
  update([&](CataloguePanel&, auto& cx) {
    const auto& self = *panel;
    subs.push_back(cx.template subscribe<RevealRowRequested>(
        self, [&](CataloguePanel&, auto, const RevealRowRequested& e, auto&) { events.push_back(fmt::format("reveal {} {}", e.row, e.path)); }));
    subs.push_back(cx.template subscribe<OpenSymbolsRequested>(
        self, [&](CataloguePanel&, auto, const OpenSymbolsRequested& e, auto&) { events.push_back("symbols " + e.query); }));
  });
  const auto act = [&](auto operation) {
    events.clear();
    const bool taken = update([&](CataloguePanel& p, auto& cx) { return operation(p, cx); });
    drain();
    return taken;
  };
  const auto reveal = [](CataloguePanel& p, auto& cx) { return p.reveal_selected(cx); };
  const auto filter = [](CataloguePanel& p, auto& cx) { return p.filter_symbols(cx); };
  update([](CataloguePanel& p, auto& cx) { p.set_query("arrow", cx); });
  EXPECT_FALSE(act(reveal));
  EXPECT_TRUE(act(filter));
  EXPECT_EQ(events, std::vector<std::string>{"symbols arrow"});
  update([](CataloguePanel& p, auto&) {
    PanelSearchResult result;
    Passage note;
    note.path = "/n/arrows.md";
    result.rows = {ContentHit{note}, CommandRow{}, DirectPath{DirectPathHit{"/a/arrow.txt", "arrow.txt"}}};
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
  });
  const struct {
    int move;
    bool revealed;
    const char* event;
  } steps[] = {{0, true, "reveal 0 /n/arrows.md"}, {1, false, nullptr}, {1, true, "reveal 2 /a/arrow.txt"}};
  for (const auto& step : steps) {
    if (step.move) update([&](CataloguePanel& p, auto& cx) { p.move_selection(step.move, cx); });
    EXPECT_EQ(act(reveal), step.revealed) << (step.event ? step.event : "a command row");
    EXPECT_EQ(events, step.event ? std::vector<std::string>{step.event} : std::vector<std::string>{});
    EXPECT_FALSE(act(filter)) << "a row is selected";
    EXPECT_TRUE(events.empty());
  }
}

TEST(IndexedSnippet, TheCompleteBodyIsCopiedOnlyWhileItIsStillSelected) {
  Tree t;
  ASSERT_TRUE(t.scope);
  // A snippets folder beside the notes, indexed as the Sources side installs it.
  const std::string snippets = t.dir / "snippets";
  const std::string body = "Kind regards,\nAda Lovelace\n";
  t.dir.write("snippets/signature.txt", body);
  auto* service = t.scope->live();
  auto installed = catalogue_service::install_source_configuration(
      *service, {.file_roots = {t.files},
                 .content_roots = {{t.notes, records::SourceKind::note}, {snippets, records::SourceKind::snippet}}});
  ASSERT_TRUE(installed) << installed.error().message;
  auto refreshed = catalogue_service::refresh_content_index(*service, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  std::optional<Passage> found;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        for (const auto& row : t.search("Lovelace").rows)
          if (const auto* c = std::get_if<ContentHit>(&row); c && c->passage.object_kind == "snippet") found = c->passage;
        return found.has_value();
      },
      60s, 200ms));

  auto read = read_indexed_snippet(*service, *found);
  auto copy = snippet_copy(read);
  EXPECT_EQ(copy.clipboard, body);
  EXPECT_EQ(copy.notice, kSnippetCopied);

  // A revision the catalogue no longer holds tells why; a truncated body is never copied.
  Passage gone = *found;
  gone.revision = "sha256:0";
  auto missing = snippet_copy(read_indexed_snippet(*service, gone));
  EXPECT_EQ(missing.clipboard, std::nullopt);
  EXPECT_EQ(missing.notice, "Source body is unavailable");
  IndexedSnippet truncated{*found, catalogue_service::SourceBody{"Kind", true, found->revision}};
  EXPECT_EQ(snippet_copy(truncated).clipboard, std::nullopt);
  EXPECT_EQ(snippet_copy(truncated).notice, kSnippetTruncated);

  // Once its folder is excluded from search the body stays in, before any index refresh.
  auto excluded = catalogue_service::install_source_configuration(
      *service, {.file_roots = {t.files},
                 .content_roots = {{t.notes, records::SourceKind::note}, {snippets, records::SourceKind::snippet}},
                 .excluded_directories = {snippets}});
  ASSERT_TRUE(excluded) << excluded.error().message;
  auto refused = snippet_copy(read_indexed_snippet(*service, *found));
  EXPECT_EQ(refused.clipboard, std::nullopt);
  EXPECT_EQ(refused.notice, "Citation source is excluded by the current search policy");
}

TEST_F(Panel, ASnippetReadIsAppliedOnlyToTheSelectionItWasMadeFor) {
  Passage snippet;
  snippet.path = "/s/signature.txt";
  snippet.object_kind = "snippet";
  snippet.revision = "r1";
  update([&](CataloguePanel& p, auto& cx) {
    p.set_query("sig", cx);
    PanelSearchResult result;
    result.rows = {ContentHit{snippet}, DirectPath{DirectPathHit{"/a/1", "1"}}};
    ASSERT_TRUE(p.apply_results(p.ticket(), std::move(result)));
  });
  const auto ticket = update([](CataloguePanel& p, auto&) { return p.ticket(); });
  Passage other = snippet;
  other.revision = "r2";
  const struct {
    const char* what;
    int move;
    const char* query;
    const Passage* passage;
    bool applied;
  } cases[] = {
      {"still selected", 0, nullptr, &snippet, true},
      {"another revision", 0, nullptr, &other, false},
      {"selection moved", 1, nullptr, &snippet, false},
      {"query changed", -1, "sign", &snippet, false},
  };
  for (const auto& c : cases) {
    if (c.move) update([&](CataloguePanel& p, auto& cx) { p.move_selection(c.move, cx); });
    if (c.query) update([&](CataloguePanel& p, auto& cx) { p.set_query(c.query, cx); });
    EXPECT_EQ(update([&](CataloguePanel& p, auto&) { return snippet_still_selected(p, ticket, *c.passage); }), c.applied)
        << c.what;
  }
}

}  // namespace catalogue_panel_test
}  // namespace
}  // namespace halvo::catalogue
