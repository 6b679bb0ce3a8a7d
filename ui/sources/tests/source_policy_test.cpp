// The background steps of a source edit against real files: the save into preferences.json
// that never writes over another program's change, the check against the configuration the
// edit was made from, and the second look at a passage before it is copied.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/catalogue_service/source_operations.h"
#include "platform/settings/settings.h"
#include "testing/run_program.h"
#include "ui/sources/source_policy.h"
#include "ui/sources/tests/sources_fixture.h"

namespace halvo::sources {
namespace {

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
  EXPECT_EQ(refused.text, "The complete snippet changed or is truncated; select it again.");
}

}  // namespace
}  // namespace halvo::sources
