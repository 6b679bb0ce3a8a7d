// The Sources panel over a real catalogue on the deterministic test platform: its action table
// refuses what was drawn for older results or configurations, its lexical and semantic
// retrievals (the embedding worker is the loopback stand-in), the semantic job that goes on
// indexing after a retrieval answered, and the events its actions emit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <signal.h>

#include <fstream>

#include "glaze/app/app.h"
#include "testing/glaze/test_platform.h"
#include "testing/scoped_env.h"
#include "testing/wait_for.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/input/text_input.h"
#include "ui/sources/sources_panel.h"
#include "ui/sources/tests/sources_fixture.h"

namespace halvo::sources {
namespace {
namespace sources_panel_test {

using namespace std::chrono_literals;
namespace cs = catalogue_service;

class Panel : public ::testing::Test {
 protected:
  void open(int notes = 2, std::vector<std::pair<std::string, std::string>> snippets = {}) {
    tree = std::make_unique<testing::SourcesTree>(notes, std::move(snippets));
    ASSERT_TRUE(tree->service);
    open_panel(tree->service);
  }
  void open_panel(const std::shared_ptr<cs::CatalogueService>& service) {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = borrow.app().new_entity<SourcesPanel>(
        [&](glaze::Context<SourcesPanel>& cx) { return SourcesPanel::create(service, std::nullopt, cx); });
    events = std::make_shared<std::vector<SourcesEvent>>();
    listening = borrow.app().new_subscription(
        panel->entity_id(), glaze::App::EventListener{glaze::type_id<SourcesEvent>(),
                                                      [events = events](const glaze::AnyBox& e, glaze::App&) {
                                                        events->push_back(*static_cast<const SourcesEvent*>(e.get()));
                                                        return true;
                                                      }});
  }
  void TearDown() override {
    listening.reset();
    panel.reset();
    cell.reset();
    tree.reset();
    own_service.reset();
  }
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](SourcesPanel& p, glaze::Context<SourcesPanel>& cx) { return f(p, cx); });
  }
  void drain() { platform->dispatcher()->run_until_parked(); }
  // Drains until `ready` holds for the panel (background catalogue threads run on their own).
  bool settle(const std::function<bool(SourcesPanel&)>& ready) {
    return halvo::testing::wait_for(
        [&] {
          drain();
          return update([&](SourcesPanel& p, auto&) { return ready(p); });
        },
        60s, 20ms);
  }
  std::string act(std::string_view action) {
    auto done = update([&](SourcesPanel& p, auto& cx) { return p.handle_action(action, cx); });
    return done ? std::string() : done.error().message;
  }
  void type_query(const std::string& text) {
    auto borrow = cell->borrow_mut();
    auto field = panel->read(borrow.app()).field(SourcesField::query);
    field.update(borrow.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
    // As Enter in the field would.
    panel->update(borrow.app(), [](SourcesPanel& p, glaze::Context<SourcesPanel>& cx) { p.search(cx); });
  }
  void show_with_results(const std::string& question) {
    update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
    type_query(question);
    ASSERT_TRUE(settle([](SourcesPanel& p) {
      return !p.retrieving() && !p.results().empty() && p.source_status() && !p.status_loading();
    })) << update([](SourcesPanel& p, auto&) { return p.message().value_or(""); });
  }

  std::unique_ptr<testing::SourcesTree> tree;
  // A catalogue a test opens on its own terms (its own names builder).
  std::optional<halvo::testing::TempDir> own_dir;
  std::shared_ptr<cs::CatalogueService> own_service;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<SourcesPanel>> panel;
  std::shared_ptr<std::vector<SourcesEvent>> events;
  std::optional<glaze::Subscription> listening;
};

TEST_F(Panel, EveryActionOnAHiddenPanelIsRefused) {
  open();
  for (std::string_view action : {"select:0:0", "kind:note", "scope:0", "remove:1:0", "search", "semantic", "refresh",
                                  "cancel", "copy", "add:note", "no-such-action"})
    EXPECT_EQ(act(action), "Sources is not visible") << action;
}

TEST_F(Panel, ActionsDrawnForOlderResultsOrConfigurationsAreRefused) {
  open();
  show_with_results("harbour");
  const auto [generation, count, revision] = update([](SourcesPanel& p, auto&) {
    return std::tuple{p.results_generation(), p.results().size(), p.source_status()->revision};
  });
  struct Case {
    std::string action, refusal;
  };
  const std::vector<Case> cases = {
      {fmt::format("select:{}:0", generation - 1), "Sources results changed"},
      {fmt::format("select:{}", generation), "Invalid Sources result"},
      {fmt::format("select:{}:x", generation), "Invalid Sources result"},
      {fmt::format("select:{}:{}", generation, count), "Sources result is unavailable"},
      {"kind:notes", "Unknown content kind"},
      {"scope:-", "Invalid source scope"},
      {"scope:+", "Invalid source scope"},
      {"scope:99999999999999999999", "Invalid source scope"},
      {"scope:424242", "Source scope changed"},
      {fmt::format("remove:{}", revision), "Invalid source configuration"},
      {fmt::format("remove:{}:0", revision + 1), "Source configuration changed"},
      {fmt::format("remove:{}:x", revision), "Invalid source root"},
      {fmt::format("remove:{}:3", revision), "Source root changed"},
      {"install:retry", "No model installation to retry"},
      {"install", "Unknown Sources action"},
  };
  for (const auto& c : cases) EXPECT_EQ(act(c.action), c.refusal) << c.action;
  // None of them changed what is shown.
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.results_generation(); }), generation);
  EXPECT_TRUE(events->empty());

  // The current generation selects; the selection survives results that hold the same passage.
  EXPECT_EQ(act(fmt::format("select:{}:0", generation)), "");
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return p.selected().has_value(); }));
  EXPECT_EQ(act("search"), "");
  ASSERT_TRUE(settle([&](SourcesPanel& p) { return !p.retrieving() && p.results_generation() > generation; }));
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return p.selected().has_value(); }));
}

// A root typed with "~" is the home's folder; a path that names no folder from the root or the
// home is refused in words a user can act on, and nothing is proposed.
TEST_F(Panel, ATypedRootIsReadAsAShellReadsIt) {
  open();
  show_with_results("harbour");
  const halvo::testing::ScopedEnv home("HOME", "/home/wren");
  struct Case {
    std::string typed;
    std::optional<std::string> root;  // none: refused
  };
  const std::vector<Case> cases = {
      {"~/Papers", "/home/wren/Papers"}, {"~", "/home/wren"}, {"/srv/papers", "/srv/papers"},
      {"Papers", std::nullopt},          {"", std::nullopt},  {"~wren/Papers", std::nullopt},
  };
  for (const auto& c : cases) {
    events->clear();
    update([&](SourcesPanel& p, auto& cx) {
      p.field(SourcesField::root).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(c.typed, fcx); });
    });
    EXPECT_EQ(act("add:file"), "") << c.typed;
    const auto* edit = events->empty() ? nullptr : std::get_if<event::EditSourceConfiguration>(&events->back());
    if (!c.root) {
      EXPECT_EQ(edit, nullptr) << c.typed;
      EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.message().value_or(""); }),
                "Type a folder path that starts with / or ~, or use Choose folder….")
          << c.typed;
      continue;
    }
    ASSERT_NE(edit, nullptr) << c.typed;
    const auto& roots = edit->configuration.file_roots;
    EXPECT_NE(std::find(roots.begin(), roots.end(), std::filesystem::path(*c.root)), roots.end()) << c.typed;
    update([&](SourcesPanel& p, auto& cx) { p.settle_source_edit(edit->identity, fail("not installed here"), cx); });
  }
}

TEST_F(Panel, RemovingARootNumbersFileNameRootsFirst) {
  open();
  show_with_results("harbour");
  const auto revision = update([](SourcesPanel& p, auto&) { return p.source_status()->revision; });
  EXPECT_EQ(act(fmt::format("remove:{}:2", revision)), "");
  ASSERT_EQ(events->size(), 1u);
  const auto* edit = std::get_if<event::EditSourceConfiguration>(&events->front());
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->revision, revision);
  EXPECT_EQ(edit->configuration.file_roots.size(), 2u);
  EXPECT_TRUE(edit->configuration.content_roots.empty());
  // While it is pending, a second proposal is dropped without a word.
  EXPECT_EQ(act(fmt::format("remove:{}:0", revision)), "");
  EXPECT_EQ(events->size(), 1u);
  EXPECT_FALSE(update([](SourcesPanel& p, auto&) { return p.message().has_value(); }));
  // Its end settles it; a failure is the panel's message.
  update([&](SourcesPanel& p, auto& cx) { p.settle_source_edit(edit->identity, fail("Source approvals changed; review the current configuration again."), cx); });
  EXPECT_FALSE(update([](SourcesPanel& p, auto&) { return p.pending_edit(); }));
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.message().value_or(""); }),
            "Source approvals changed; review the current configuration again.");
}

TEST_F(Panel, CopyEmitsThePassageWithItsCompleteBody) {
  open();
  show_with_results("harbour");
  EXPECT_EQ(act("copy"), "");
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.message().value_or(""); }), "Select a current source passage first");
  const auto generation = update([](SourcesPanel& p, auto&) { return p.results_generation(); });
  EXPECT_EQ(act(fmt::format("select:{}:0", generation)), "");
  EXPECT_EQ(act("copy"), "");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.source_action_running(); }));
  ASSERT_EQ(events->size(), 1u) << update([](SourcesPanel& p, auto&) { return p.message().value_or(""); });
  const auto* copy = std::get_if<event::CopySource>(&events->front());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->body, "The ferry leaves the harbour at dawn.");
  EXPECT_EQ(copy->identity, update([](SourcesPanel& p, auto&) { return p.selection_generation(); }));
}

// A note edited on disk since it was indexed is refused by name, and nothing is copied: the
// catalogue's older text never leaves as if it were current.
TEST_F(Panel, CopyRefusesASourceThatChangedSinceItWasIndexed) {
  open();
  show_with_results("harbour");
  const auto generation = update([](SourcesPanel& p, auto&) { return p.results_generation(); });
  EXPECT_EQ(act(fmt::format("select:{}:0", generation)), "");
  const auto title = update([](SourcesPanel& p, auto&) { return p.selected()->title; });
  std::ofstream(tree->notes + "/harbour.md") << "The ferry leaves the harbour at noon, now.";
  EXPECT_EQ(act("copy"), "");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.source_action_running(); }));
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.message().value_or(""); }),
            "Source " + title + " changed; indexing pending");
}

// A refresh says which revision it indexed; the next question starts afresh without it.
TEST_F(Panel, ARefreshsReceiptLastsUntilTheNextQuestion) {
  open();
  show_with_results("harbour");
  EXPECT_EQ(act("refresh"), "");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving() && p.status_message().has_value(); }));
  const auto receipt = update([](SourcesPanel& p, auto&) { return p.status_message().value_or(""); });
  EXPECT_TRUE(receipt.starts_with("Index refreshed at revision ")) << receipt;
  type_query("ferry");
  EXPECT_FALSE(update([](SourcesPanel& p, auto&) { return p.status_message().has_value(); }));
}

// A visible panel hears of a catalogue change when it happens, not at its next look: no time
// passes on the test's clock, and the retrieval runs again.
TEST_F(Panel, ACatalogueChangeReachesTheVisiblePanelAtOnce) {
  open();
  show_with_results("harbour");
  const auto before = update([](SourcesPanel& p, auto&) { return p.retrievals_started(); });
  tree->service->announce_change();
  drain();
  EXPECT_GT(update([](SourcesPanel& p, auto&) { return p.retrievals_started(); }), before);
}

// The filename builder killed under the catalogue: the Sources inventory says it ended and was
// started again while the new build runs, says nothing once a build succeeds, and after the last
// attempt says it was not started again.
TEST_F(Panel, AKilledFilenameBuilderIsSaidInTheInventory) {
  const std::string killed = "Filename builder exited signal: 9 (KILL): ";
  const std::string again = "Filename builder exited signal: 9 (KILL). The filename builder was started again (attempt 1 of 3).";
  const std::string stopped =
      "Filename builder exited signal: 9 (KILL). The filename builder was not started again after 3 attempts.";
  for (const int failures : {1, 10}) {
    own_dir.emplace();
    own_dir->write("files/report.txt", "figures\n");
    std::atomic<int> builds = 0;
    std::atomic<bool> go_on = false;
    const auto builder = [&](const std::string& database, const catalogue::Configuration& c, std::uint64_t g,
                             const std::atomic<std::uint64_t>& current) -> Result<catalogue::HelperReply> {
      if (++builds <= failures) return fail(killed);
      // The build that follows a killed one runs until the test has seen what the panel says.
      halvo::testing::wait_for([&] { return go_on.load() || current.load() != g; }, 60s);
      return catalogue::service::testing::build_in_process(database, c, g, current);
    };
    own_service = catalogue_service::testing::open_stand_in_catalogue(
        *own_dir, *own_dir / "cache/object-catalogue.sqlite", {.file_roots = {*own_dir / "files"}}, builder);
    ASSERT_TRUE(own_service);
    open_panel(own_service);
    update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
    const auto says = [&](const std::vector<std::string>& wanted) {
      return settle([&](SourcesPanel& p) { return !p.status_loading() && p.source_status() && p.source_status()->catalogue == wanted; });
    };
    const auto shown = [&] {
      std::string all;
      update([&](SourcesPanel& p, auto&) {
        if (p.source_status())
          for (const auto& line : p.source_status()->catalogue) all += line + "\n";
      });
      return all;
    };
    if (failures == 1) {
      EXPECT_TRUE(says({again})) << shown();
      go_on = true;
      EXPECT_TRUE(says({})) << shown();
      EXPECT_EQ(builds.load(), 2);
    } else {
      EXPECT_TRUE(says({stopped})) << shown();
      EXPECT_EQ(builds.load(), 1 + static_cast<int>(catalogue::service::kMaxBuilderRestarts));
    }
    // The catalogue holds this round's builder: it goes before the round's counters do.
    go_on = true;
    TearDown();
  }
}

TEST_F(Panel, SemanticRetrievalIndexesAtMostOneBatchAndLeavesTheRestToTheWorker) {
  open(120);
  // The background worker holds while the machine runs hot, so what the retrieval embedded
  // itself can be counted before the worker goes on.
  auto hot = std::make_shared<std::atomic<bool>>(true);
  tree->service->semantic().pressure = [hot] {
    catalogue::throttle::IndexingPressure pressure;
    pressure.level = hot->load() ? 2 : 0;
    return pressure;
  };
  update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
  type_query("harbour ferry");
  EXPECT_EQ(act("semantic"), "");
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving() && !p.results().empty(); }))
      << update([](SourcesPanel& p, auto&) { return p.message().value_or(""); });
  const auto status = update([](SourcesPanel& p, auto&) { return p.result_status(); });
  EXPECT_EQ(status.status, "embedding-backlog");
  // The panel may already show a continuation of the job, which reports the worker's state; the
  // first answer told the retrieval's own count.
  if (!status.notices.empty()) { EXPECT_EQ(status.notices.back(), "Local semantic indexing: 32 of 120 passages"); }
  auto held = cs::semantic_status(*tree->service);
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->progress, (cs::SemanticProgress{.in_scope = 120, .embedded = 32}));
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return p.semantic_pending(); }));
  hot->store(false);

  // The worker embeds the rest in the background; the continuation then has no backlog and the
  // embedding process is gone.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto job = cs::semantic_status(*tree->service);
        return job && job->token && !job->indexing && job->progress.embedded == 120;
      },
      120s));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return !cs::embedding_worker_running(*tree->service); }, 30s));
  update([](SourcesPanel& p, auto& cx) { p.start_retrieval(true, cx); });
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving(); }));
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.result_status().status; }), "");
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return !p.message().has_value(); }));
}

TEST_F(Panel, ASecondSemanticRetrievalFailsAtOnceWhileOneRuns) {
  open();
  // Another panel's semantic retrieval holds the job lock.
  std::unique_lock held(tree->service->semantic().job_lock);
  RetrievalJob job{.query = {}, .service = tree->service, .semantic = true};
  job.query.query = "harbour";
  auto outcome = run_retrieval(job);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "Semantic retrieval is busy; filename and lexical search remain available");
  // Lexical retrieval does not wait for it.
  job.semantic = false;
  auto lexical = run_retrieval(job);
  ASSERT_TRUE(std::holds_alternative<RetrievalResult>(lexical)) << std::get<std::string>(lexical);
  EXPECT_FALSE(std::get<RetrievalResult>(lexical).passages.empty());
}

TEST_F(Panel, TagsAreCommittedWithoutBlankPieces) {
  open();
  update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
  {
    auto borrow = cell->borrow_mut();
    auto field = panel->read(borrow.app()).field(SourcesField::tags);
    field.update(borrow.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text("a, ,b", fcx); });
  }
  update([](SourcesPanel& p, auto& cx) { p.search(cx); });
  drain();
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.query().tags; }), (std::vector<std::string>{"a", "b"}));
}

// The snippet templates: every usable snippet under its title, keyword and file stem, the newest
// winning a name; a snippet changed since it was indexed is only described.
TEST_F(Panel, TemplatesListUsableSnippetsAndDescribeTheOthers) {
  // sign-off.md is newer than greeting.md, so its "Hello" title wins.
  open(1, {{"greeting.md", "---\ntitle: Hello\nkeyword: hi\n---\nHello {argument name=who}!"},
           {"sign-off.md", "---\ntitle: Hello\n---\nRegards"},
           {"stale.md", "---\ntitle: Stale\n---\nOld text"}});
  tree->dir.write("snippets/stale.md", "---\ntitle: Stale\n---\nNew text, not indexed yet");

  auto text = cs::expand_snippet_templates(*tree->service, nullptr);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            R"({"templates":{"Hello":"Regards","greeting":"Hello {argument name=who}!","hi":"Hello {argument name=who}!",)"
            R"("sign-off":"Regards"},"errors":["Template Stale changed; indexing pending"],"failureCount":1})");
  auto expanded = cs::read_expanded_templates(*text);
  ASSERT_TRUE(expanded) << expanded.error().message;
  const std::map<std::string, std::string> want = {
      {"Hello", "Regards"}, {"hi", "Hello {argument name=who}!"}, {"greeting", "Hello {argument name=who}!"},
      {"sign-off", "Regards"}};
  EXPECT_EQ(expanded->templates, want);
  EXPECT_EQ(expanded->failure_count, 1u);
  EXPECT_EQ(expanded->errors, (std::vector<std::string>{"Template Stale changed; indexing pending"}));
  EXPECT_EQ(cs::templates_json(*expanded).value_or(""), *text);
  for (const char* bad : {R"({"templates":{},"errors":[]})", R"({"templates":{"a":1},"errors":[],"failureCount":0})", "[]"})
    EXPECT_FALSE(cs::read_expanded_templates(bad)) << bad;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(cs::expand_snippet_templates(*tree->service, stop).error().message, "Query interrupted by cancellation");

  // The panel's "templates" loads the same list and shows the failures among its notices. The
  // status and the results that showing the panel asks for come first: each writes the notices of
  // its own outcome.
  update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.status_loading() && !p.retrieving(); }));
  EXPECT_EQ(act("templates"), "");
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return p.templates_loading(); }));
  EXPECT_EQ(act("templates"), "");  // dropped while one loads
  ASSERT_TRUE(settle([](SourcesPanel& p) { return p.templates_loaded(); }))
      << update([](SourcesPanel& p, auto&) { return p.message().value_or(""); });
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.templates(); }), want);
  EXPECT_EQ(update([](SourcesPanel& p, auto&) { return p.result_status().notices; }),
            (std::vector<std::string>{"Template Stale changed; indexing pending"}));
}


// Related passages: the objects related to the selected passage's (either direction), never its
// own, each with how it is related; then what the question finds for other objects.
TEST_F(Panel, RelatedPassagesSearchAroundTheSelectedPassage) {
  open(3);
  {
    auto access = tree->service->retrieval_access();
    std::lock_guard lock(*access.lock);
    const auto id = [&](const char* name) {
      auto rows = access.db->query("SELECT object_id FROM locations WHERE path LIKE ?1 AND active=1", {std::string("%/") + name});
      return rows && !rows->empty() ? std::get<std::int64_t>((*rows)[0][0]) : 0;
    };
    // note-002 points at the harbour note: found from the harbour note all the same.
    ASSERT_TRUE(access.db->query("INSERT INTO relationships(source_object,target_object,kind,provenance) VALUES(?1,?2,"
                                 "'related_note','user')",
                                 {id("note-002.md"), id("harbour.md")}));
  }
  update([](SourcesPanel& p, auto& cx) { p.set_visible(true, cx); });
  EXPECT_EQ(act("related"), "Select a source passage first");
  show_with_results("harbour");
  const auto generation = update([](SourcesPanel& p, auto&) { return p.results_generation(); });
  ASSERT_EQ(act(fmt::format("select:{}:0", generation)), "");
  const Passage anchor = *update([](SourcesPanel& p, auto&) { return p.selected(); });
  ASSERT_EQ(anchor.title, "harbour");
  EXPECT_EQ(act("related"), "");
  EXPECT_TRUE(update([](SourcesPanel& p, auto&) { return p.related_anchor().has_value() && !p.selected(); }));
  ASSERT_TRUE(settle([](SourcesPanel& p) { return !p.retrieving() && !p.results().empty(); }))
      << update([](SourcesPanel& p, auto&) { return p.message().value_or(""); });
  const auto results = update([](SourcesPanel& p, auto&) { return p.results(); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].path.ends_with("/note-002.md")) << results[0].path;
  EXPECT_EQ(results[0].relationship.value_or(""), "related_note");

  // Without a stored embedding of the anchor and without a question there is nothing to go on.
  catalogue::QueryRequest empty;
  empty.limit = 0;
  auto none = cs::related_passages(*tree->service, anchor, empty);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->passages.empty());
  EXPECT_EQ(none->status, "no-current-embeddings");
}

// The user's relationships between two indexed notes: one row however often it is added, a
// removal that leaves other provenances alone, and edits refused for a stale object.
TEST(SourcesRelationships, UserRelationshipsAreKeptOnceAndOnlyTheirsAreRemoved) {
  testing::SourcesTree tree(3);
  ASSERT_TRUE(tree.service);
  const auto hit = [&](const char* name) {
    auto access = tree.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto rows = access.db->query("SELECT object_id,path FROM locations WHERE path LIKE ?1 AND active=1",
                                 {std::string("%/") + name});
    EXPECT_TRUE(rows && !rows->empty()) << name;
    auto found = catalogue::retrieval::object_hit(*access.db, std::get<std::int64_t>((*rows)[0][0]),
                                                  std::get<std::string>((*rows)[0][1]));
    EXPECT_TRUE(found) << found.error().message;
    return *found;
  };
  const auto count = [&](const char* provenance) {
    auto access = tree.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    return access.db->query_int("SELECT count(*) FROM relationships WHERE provenance=?1", {std::string(provenance)})
        ->value_or(-1);
  };
  const catalogue::ObjectHit note = hit("note-002.md"), harbour = hit("harbour.md");

  auto first = cs::edit_relationship(*tree.service, note, harbour, "related_note", true, nullptr);
  ASSERT_TRUE(first) << first.error().message;
  auto again = cs::edit_relationship(*tree.service, note, harbour, "related_note", true, nullptr);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(count("user"), 1);
  EXPECT_GT(again->generation, first->generation);
  ASSERT_EQ(again->metadata.relationships.size(), 1u);
  EXPECT_EQ(again->metadata.relationships[0].target_id, harbour.object_id);
  EXPECT_EQ(again->metadata.relationships[0].provenance, "user");

  {
    auto access = tree.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    ASSERT_TRUE(access.db->run("INSERT INTO relationships(source_object,target_object,kind,provenance) "
                               "VALUES(?1,?2,'related_note','source')",
                               {note.object_id, harbour.object_id}));
  }
  auto removed = cs::edit_relationship(*tree.service, note, harbour, "related_note", false, nullptr);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(count("user"), 0);
  EXPECT_EQ(count("source"), 1);

  catalogue::ObjectHit stale = note;
  stale.revision = "0:0:0";
  struct Refusal {
    const char* name;
    catalogue::ObjectHit source;
    std::string kind;
    std::string message;
  };
  const Refusal refusals[] = {
      {"unknown kind", note, "likes", "Invalid relationship"},
      {"stale source", stale, "related_note", "Object changed; refresh its metadata before editing"},
  };
  for (const auto& r : refusals) {
    auto refused = cs::edit_relationship(*tree.service, r.source, harbour, r.kind, true, nullptr);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(refused.error().message, r.message) << r.name;
    EXPECT_EQ(count("user"), 0) << r.name;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(cs::edit_relationship(*tree.service, note, harbour, "related_note", true, cancel).error().message,
            "Query interrupted by cancellation");
}

}  // namespace sources_panel_test
}  // namespace
}  // namespace halvo::sources
