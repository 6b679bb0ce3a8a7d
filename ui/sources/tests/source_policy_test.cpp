// The background steps of a source edit against real files: the save into preferences.json
// that never writes over another program's change, the check against the configuration the
// edit was made from, and the second look at a passage before it is copied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <iterator>
#include <thread>

#include "platform/catalogue_service/source_operations.h"
#include "platform/settings/settings.h"
#include "testing/run_program.h"
#include "ui/sources/source_policy.h"
#include "ui/sources/tests/sources_fixture.h"

namespace halvo::sources {
namespace {
namespace source_policy_test {

using namespace std::chrono_literals;
namespace cs = catalogue_service;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A preferences file under `state`, written through the settings store; the record it holds.
records::Preferences saved_preferences(const std::string& state) {
  auto store = settings::open_settings_store(state);
  EXPECT_TRUE(store) << store.error().message;
  auto loaded = settings::load_preferences(*store);
  EXPECT_TRUE(loaded) << loaded.error().message;
  records::Preferences updated = *loaded;
  updated.show_dock = true;
  EXPECT_TRUE(std::holds_alternative<settings::Saved>(settings::save_preferences(*store, *loaded, updated)));
  return updated;
}

TEST(SourcePolicy, AFileRewrittenByAnotherProgramIsNeverOverwritten) {
  halvo::testing::TempDir dir;
  const std::string state = dir / "state";
  const records::Preferences snapshot = saved_preferences(state);
  const std::string file = state + "/Settings/preferences.json";
  // Another program changes one member after the snapshot was taken.
  auto rewrite = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {"-c",
                "import json,sys; p=sys.argv[1]; d=json.load(open(p)); d['showMenuBar']=not d.get('showMenuBar', False); "
                "open(p,'w').write(json.dumps(d, indent=2))",
                file},
       .deadline = 30s});
  ASSERT_EQ(rewrite.exit_code, 0) << rewrite.err;
  const std::string before = read_bytes(file);

  records::SourceConfiguration configuration{.content_roots = {{dir / "notes", records::SourceKind::note}}};
  auto save = save_source_configuration(state, configuration, snapshot);
  EXPECT_EQ(save.kind, SourceSave::Kind::conflict);
  EXPECT_EQ(save.message, "Preferences changed on disk. The source edit was not saved; reload before applying it.");
  EXPECT_NE(save.preferences.show_menu_bar, snapshot.show_menu_bar);
  EXPECT_EQ(read_bytes(file), before);

  // Made from what the file holds now, the same edit is saved.
  auto again = save_source_configuration(state, configuration, save.preferences);
  ASSERT_EQ(again.kind, SourceSave::Kind::saved) << again.message;
  auto store = settings::open_settings_store(state);
  auto stored = settings::load_preferences(*store);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->source_configuration);
  ASSERT_EQ(stored->source_configuration->content_roots.size(), 1u);
  EXPECT_EQ(stored->source_configuration->content_roots[0].path, dir / "notes");
}

TEST(SourcePolicy, AnEditMadeFromAnOlderConfigurationInstallsNothing) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  const auto before = cs::source_states(*tree.service);
  ASSERT_TRUE(before);
  records::SourceConfiguration edited = before->configuration;
  edited.file_roots.pop_back();
  auto stale = check_source_edit(*tree.service, edited, before->revision - 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "Source approvals changed; review the current configuration again.");
  EXPECT_EQ(cs::source_states(*tree.service)->revision, before->revision);
  EXPECT_TRUE(check_source_edit(*tree.service, edited, before->revision));
}

TEST(SourcePolicy, ASnippetReindexedSinceItsSelectionIsNotCopied) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  catalogue::QueryRequest request;
  request.query = "harbour";
  request.limit = 5;
  auto access = tree.service->retrieval_access();
  auto found = catalogue::retrieval::search_with_installed_policy(access, request);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_FALSE(found->passages.empty());
  const catalogue::Passage selected = found->passages.front();

  auto copied = revalidate_passage(*tree.service, selected, true);
  ASSERT_EQ(copied.kind, Revalidated::Kind::copy) << copied.text;
  EXPECT_EQ(copied.text, "The ferry leaves the harbour at dawn.");

  // The note changes and is indexed again at a new revision.
  tree.dir.write("notes/harbour.md", "The ferry leaves the harbour at noon.");
  auto refreshed = cs::refresh_content_index(*tree.service, nullptr);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  auto refused = revalidate_passage(*tree.service, selected, true);
  EXPECT_EQ(refused.kind, Revalidated::Kind::refused);
  // The citation reader names the changed source before the body is ever read: its chunk holds
  // another text now, or (numbered anew by the indexing) it is gone.
  EXPECT_THAT(refused.text, ::testing::AnyOf("Source " + selected.title + " changed; retrieve again",
                                             "Source " + selected.title + " is missing or no longer approved"));
}


// The settings' folders meet the stored configuration three ways: what the settings dropped
// leaves, what they added joins, and sources approved elsewhere stay.
TEST(SourcePolicy, SettingsFoldersReconcileWithTheStoredConfiguration) {
  using records::SourceKind;
  using Config = records::SourceConfiguration;
  const Config stored{.file_roots = {"/home/u", "/data"},
                      .content_roots = {{"/notes", SourceKind::note}, {"/approved", SourceKind::document}},
                      .ignored_patterns = {"*.tmp"}};
  struct Case {
    const char* name;
    std::optional<Config> before;
    Config now;
    Config expected;
  };
  const Case cases[] = {
      {"first state: nothing leaves, new folders join",
       std::nullopt,
       {.file_roots = {"/srv"}, .content_roots = {{"/snips", SourceKind::snippet}}},
       {.file_roots = {"/home/u", "/data", "/srv"},
        .content_roots = {{"/notes", SourceKind::note}, {"/approved", SourceKind::document}, {"/snips", SourceKind::snippet}},
        .ignored_patterns = {"*.tmp"}}},
      {"a folder dropped in Settings leaves, an approved source stays",
       Config{.file_roots = {"/data"}, .content_roots = {{"/notes", SourceKind::note}}, .ignored_patterns = {"*.tmp"}},
       {.file_roots = {"/data"}},
       {.file_roots = {"/home/u", "/data"}, .content_roots = {{"/approved", SourceKind::document}}}},
      {"a folder inside a listed one of the same use adds nothing",
       std::nullopt,
       {.file_roots = {"/home/u/Documents", "/home/user"}, .content_roots = {{"/notes/daily", SourceKind::note},
                                                                            {"/notes/snips", SourceKind::snippet}}},
       {.file_roots = {"/home/u", "/data", "/home/user"},
        .content_roots = {{"/notes", SourceKind::note}, {"/approved", SourceKind::document},
                          {"/notes/snips", SourceKind::snippet}},
        .ignored_patterns = {"*.tmp"}}},
      {"a listed folder stays when one holding it joins",
       std::nullopt,
       {.file_roots = {"/home"}},
       {.file_roots = {"/home/u", "/data", "/home"},
        .content_roots = {{"/notes", SourceKind::note}, {"/approved", SourceKind::document}},
        .ignored_patterns = {"*.tmp"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(reconcile_sources(stored, c.before, c.now), c.expected) << c.name;
}

TEST(SourcePolicy, SettingsFoldersBecomeRootsOrARefusal) {
  halvo::testing::TempDir dir;
  const std::string files = dir / "files", notes = dir / "notes", snips = dir / "snips", home = dir / "home";
  for (const auto& folder : {files, notes, snips, home}) std::filesystem::create_directories(folder);
  ObservedSources observed{settings::default_preferences()};
  observed.preferences.file_search_folders = {files};
  observed.preferences.note_folders = {notes};
  observed.preferences.snippet_folders = {snips};
  observed.preferences.ignored_patterns = {"*.bak"};

  auto plain = build_source_configuration(observed, home);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->file_roots, std::vector<std::filesystem::path>{files});
  EXPECT_EQ(plain->content_roots, (std::vector<records::SourceRoot>{{notes, records::SourceKind::note},
                                                                    {snips, records::SourceKind::snippet}}));
  EXPECT_EQ(plain->ignored_patterns, std::vector<std::string>{"*.bak"});

  // With file access on, a documents folder of the user's own is searched too; the default one
  // is the home folder, left to the file search folders.
  observed.workspace = settings::WorkspaceYamlSettings{};
  EXPECT_EQ(build_source_configuration(observed, home)->file_roots.size(), 1u);
  const std::string documents = dir / "documents";
  std::filesystem::create_directories(documents);
  observed.workspace->documents_directory = documents;
  auto with_workspace = build_source_configuration(observed, home);
  ASSERT_TRUE(with_workspace) << with_workspace.error().message;
  EXPECT_EQ(with_workspace->file_roots.size(), 2u);
  EXPECT_NE(std::ranges::find(with_workspace->file_roots, std::filesystem::path(documents)),
            with_workspace->file_roots.end());
  observed.workspace->filesystem_enabled = false;
  EXPECT_EQ(build_source_configuration(observed, home)->file_roots.size(), 1u);

  struct Refusal {
    const char* name;
    void (*change)(ObservedSources&);
    std::string home;
    std::string message;
  };
  const Refusal refusals[] = {
      {"relative note folder", [](ObservedSources& o) { o.preferences.note_folders = {"notes"}; }, home,
       "Choose absolute folder paths with the native folder picker."},
      {"pattern listed twice", [](ObservedSources& o) { o.preferences.ignored_patterns = {"*.bak", "*.bak"}; }, home,
       "Settings lists contain duplicate values."},
      {"no home", [](ObservedSources&) {}, "", "Home directory is unavailable"},
  };
  for (const auto& r : refusals) {
    ObservedSources changed = observed;
    r.change(changed);
    auto built = build_source_configuration(changed, r.home);
    ASSERT_FALSE(built) << r.name;
    EXPECT_EQ(built.error().message, r.message) << r.name;
  }
}

// With nothing saved in the preferences the catalogue's own configuration is the one kept.
TEST(SourcePolicy, AnObservedChangeKeepsTheCatalogueSources) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  const auto installed = cs::source_states(*tree.service);
  ASSERT_TRUE(installed);
  std::filesystem::create_directories(tree.dir / "extra");
  std::filesystem::create_directories(tree.dir / "home");
  // The home folder of this test only; the next test finds the one it started with.
  const char* held = std::getenv("HOME");
  const std::optional<std::string> previous = held ? std::optional<std::string>(held) : std::nullopt;
  struct Restore {
    const std::optional<std::string>& home;
    ~Restore() { home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME"); }
  } restore{previous};
  ASSERT_EQ(::setenv("HOME", (tree.dir / "home").c_str(), 1), 0);
  ObservedSources observed{settings::default_preferences()};
  observed.preferences.file_search_folders = {tree.dir / "extra", tree.files + "/inner"};
  auto edit = observed_source_edit(*tree.service, observed, std::nullopt);
  ASSERT_TRUE(edit) << edit.error().message;
  auto expected = installed->configuration;
  expected.file_roots.emplace_back(tree.dir / "extra");
  EXPECT_EQ(*edit, *catalogue::sources::validate_configuration(expected));
}

// The application's quit waits for the policy steps still running, and for nothing else: a
// step's token held (a step running, or one queued that never ran) holds the wait, and the wait
// ends once the last of them is released.
TEST(SourcePolicy, TheQuitWaitsUntilTheLastRunningStepHasEnded) {
  auto steps = std::make_shared<PolicySteps>();
  wait_for_policy_steps(*steps);  // nothing runs: no wait at all
  auto running = enter_policy_step(steps);
  auto queued = std::function<void()>([token = enter_policy_step(steps)] {});
  std::atomic<bool> ended{false};
  std::thread quit([&] {
    wait_for_policy_steps(*steps);
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended.load());
  running.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended.load());
  queued = nullptr;  // a step dropped before it ran ends too
  quit.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace source_policy_test
}  // namespace
}  // namespace halvo::sources
