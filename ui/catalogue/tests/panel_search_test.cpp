/*
 * Runs panel searches against a catalogue built over a temporary tree and checks rows, messages
 * and staleness. Indexing goes on while the tests run, so those that expect indexed hits from the
 * live tree poll until the hits appear. Frozen sessions are made from that same live catalogue by
 * copying its database and names snapshot and describing both in a JSON manifest. Direct path
 * lookup is tested apart from any catalogue, and folder searches go through the tree's scope,
 * which also owns the temporary catalogue they build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "ui/catalogue/panel_search.h"
#include "ui/catalogue/tests/catalogue_tree.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue {
namespace {
namespace panel_search_test {

using namespace std::chrono_literals;

// A frozen copy of the tree's catalogue with its names snapshot and a manifest, as whoever
// prepares a shared session makes them.
std::string freeze(Tree& t, const std::string& name, std::int64_t rows_delta = 0) {
  // SQLite's VACUUM INTO refuses a target that already has content, so each call on one tree needs
  // its own name, as "frozen" and "skewed" do here.
  const std::string db = t.dir / (name + ".sqlite");
  const std::string names = t.dir / (name + ".names");
  {
    // The inner block closes this connection before the names snapshot is copied and measured.
    auto live = schema::open_and_migrate(t.db_path);
    EXPECT_TRUE(live);
    EXPECT_TRUE(live->connection.run("VACUUM INTO ?1", {db}));
  }
  // This overload throws when the source is missing, so a caller must first wait until the live
  // names snapshot exists.
  std::filesystem::copy_file(names_path_for(t.db_path), names, std::filesystem::copy_options::overwrite_existing);
  auto snapshot = snapshot::open_names_snapshot(names);
  EXPECT_TRUE(snapshot);
  const std::string manifest = t.dir / (name + ".json");
  // The figures are read from the copied snapshot, so the manifest agrees with it unless
  // rows_delta is set: a delta of 1 claims one row more than the snapshot holds. The database is
  // named relative to the manifest, the names file by its full path.
  t.dir.write(name + ".json",
              fmt::format(R"({{"schemaVersion":1,"database":"{}.sqlite","names":"{}","configuration":{{"roots":["{}"],)"
                          R"("ignoredPatterns":[],"excludedDirectories":[]}},"generation":{},)"
                          R"("rows":{},"snapshotBytes":{}}})",
                          name, names, t.files, snapshot->generation(),
                          static_cast<std::int64_t>(snapshot->location_count()) + rows_delta, snapshot->bytes().size()));
  return manifest;
}

TEST(PanelSearch, FrozenSessionFindsTheFileAndChecksItsManifest) {
  Tree t;
  ASSERT_TRUE(t.scope);
  // Both conditions matter: freeze copies the names file, and the later search of the frozen copy
  // can find the report only if it was indexed before the copy.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    return std::filesystem::exists(names_path_for(t.db_path)) &&
           has(t.search("report"), "name", t.files + "/report-2024.pdf");
  }, 30s));
  auto frozen = catalogue_service::open_frozen_session(freeze(t, "frozen"));
  ASSERT_TRUE(frozen) << frozen.error().message;
  auto scope = std::make_shared<CatalogueScope>(CatalogueScope{FrozenScope{.catalogue = *frozen}});
  auto found = run_panel_search({.query = "report", .scope = scope, .cancel = std::make_shared<std::atomic<bool>>(false)});
  EXPECT_TRUE(has(found, "name", t.files + "/report-2024.pdf")) << found.message.value_or("");
  auto stale = panel_results_stale(*scope, 0);  // a frozen catalogue never changes
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);

  // A fresh copy under another name whose row count is one too high, so nothing but the count
  // disagrees with the snapshot.
  EXPECT_EQ(catalogue_service::open_frozen_session(freeze(t, "skewed", 1)).error().message,
            "Frozen catalogue manifest does not match filename snapshot");
  // The test makes no files for the database and names given here; the version alone is expected
  // to decide the message.
  t.dir.write("v2.json", R"({"schemaVersion":2,"database":"a","names":"b","configuration":{"roots":["/"]},)"
                         R"("generation":1,"rows":1,"snapshotBytes":1})");
  EXPECT_EQ(catalogue_service::open_frozen_session(t.dir / "v2.json").error().message,
            "Unsupported frozen catalogue manifest version");
  // One byte over the limit. Blanks alone are not valid JSON, so expecting the size message also
  // pins that size is judged before the text is parsed.
  t.dir.write("big.json", std::string(catalogue_service::kMaxManifestBytes + 1, ' '));
  EXPECT_EQ(catalogue_service::open_frozen_session(t.dir / "big.json").error().message,
            "Frozen catalogue manifest exceeds 65536 bytes");
}

TEST(PanelSearch, NameAndContentRowsOverARealCatalogue) {
  Tree t;
  ASSERT_TRUE(t.scope);
  PanelSearchResult found;
  // Name and content hits can turn up at different times, so the wait ends only when one search
  // returns both. The result is kept outside the lambda for the checks below and for the failure
  // message; at least two rows are then certain, which makes front() and back() valid.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    found = t.search("report");
    return has(found, "name", t.files + "/report-2024.pdf") && has(found, "content", t.notes + "/minutes.md");
  }, 30s)) << found.message.value_or("") << " rows " << found.rows.size();
  // Names first, then the content hits.
  EXPECT_EQ(row_kind(found.rows.front()), "name");
  EXPECT_EQ(row_kind(found.rows.back()), "content");
  EXPECT_FALSE(has(found, "name", t.files + "/holiday.txt"));
  EXPECT_EQ(row_title(found.rows.front()), "report-2024.pdf");
  // The figure the panel reports as its indexed objects: the answering snapshot's row count. That
  // is the live reader's, which is its own copy whenever the writer's file lags the database.
  const auto& reader = t.scope->live()->live().reader;
  ASSERT_TRUE(reader);
  EXPECT_EQ(found.data_marker, reader->catalogue.names.snapshot.location_count());
  EXPECT_GE(found.data_marker, 2u);

  // A path typed in full comes first, and its name hit is not repeated.
  auto typed = t.search(t.files + "/report-2024.pdf");
  ASSERT_FALSE(typed.rows.empty());
  EXPECT_EQ(row_kind(typed.rows.front()), "path");
  // Counts rows by path whatever their kind: the path row alone gives 1, and a repeated name hit
  // would give 2.
  std::size_t same = 0;
  for (const auto& row : typed.rows) same += row_path(row) == t.files + "/report-2024.pdf";
  EXPECT_EQ(same, 1u);

  // A raised cancel flag ends the catalogue part with its message.
  auto cancelled = run_panel_search({.query = "report", .scope = t.scope, .cancel = std::make_shared<std::atomic<bool>>(true)});
  EXPECT_TRUE(cancelled.rows.empty());
  EXPECT_EQ(cancelled.message, "Query interrupted by cancellation");
}

TEST(PanelSearch, DirectPaths) {
  halvo::testing::TempDir home;
  home.write("notes/a.md", "a");
  ::setenv("HOME", home.path().c_str(), 1);
  // The blanks around the text are dropped and "~" becomes the HOME set above. The answer has two
  // layers: the outer one tells a refusal from an answer, the inner one whether anything exists at
  // that path.
  auto notes = lookup_direct_path("  ~/notes ");
  ASSERT_TRUE(notes) << notes.error().message;
  ASSERT_TRUE(*notes);
  EXPECT_EQ((*notes)->path, home / "notes");
  EXPECT_EQ((*notes)->name, "notes");
  EXPECT_TRUE((*notes)->directory);

  // When error is set the lookup must be refused with that sentence and hit is not read; otherwise
  // hit says whether the inner optional holds a value.
  struct Case {
    std::string text;
    std::optional<std::string> error;
    bool hit;
  };
  // Plain words and absent files are answers without a hit, not errors. The explicit length 8
  // keeps the zero byte and the "b" after it, which a plain C string would cut off. The next text
  // is 4097 bytes with its slash, and the last is not valid UTF-8.
  const std::vector<Case> cases{
      {"report", std::nullopt, false},
      {home / "missing.txt", std::nullopt, false},
      {home / "notes/a.md", std::nullopt, true},
      {std::string("/tmp/a\0b", 8), "Invalid direct file path", false},
      {"/" + std::string(4096, 'a'), "Invalid direct file path", false},
      {"/\xff\xfe", "Invalid direct file path", false},
  };
  for (const auto& c : cases) {
    auto out = lookup_direct_path(c.text);
    if (c.error) {
      ASSERT_FALSE(out) << c.text;
      EXPECT_EQ(out.error().message, *c.error);
    } else {
      ASSERT_TRUE(out) << c.text << ": " << out.error().message;
      EXPECT_EQ(out->has_value(), c.hit) << c.text;
    }
  }
  // Without a catalogue only the direct path is resolved.
  auto scope = std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"no catalogue"}});
  // With the catalogue switched off, the scope's reason is not reported; the same query without
  // that setting, below, yields the reason and not even the path row.
  auto only = run_panel_search({.query = "~/notes", .scope = scope, .catalogue_enabled = false});
  ASSERT_EQ(only.rows.size(), 1u);
  EXPECT_EQ(row_kind(only.rows[0]), "path");
  auto unavailable = run_panel_search({.query = "~/notes", .scope = scope});
  EXPECT_TRUE(unavailable.rows.empty());
  EXPECT_EQ(unavailable.message, "no catalogue");
}

}  // namespace panel_search_test
}  // namespace
}  // namespace halvo::catalogue

namespace halvo::catalogue {
namespace {
namespace panel_search_test {

// A search limited to one folder: its names and no others, refusals as sentences, and the
// temporary catalogue gone with the scope.
TEST(PanelSearch, AFolderSearchFindsNamesInThatFolderAlone) {
  Tree t;
  ASSERT_TRUE(t.scope);
  t.dir.write("folder/alpha-inside.txt", "a\n");
  t.dir.write("outside/alpha-outside.txt", "b\n");
  const std::string folder = t.dir / "folder";
  const auto search = [&](const std::shared_ptr<const CatalogueScope>& scope, std::string directory) {
    return run_panel_search({.query = "alpha", .scope = scope, .cancel = std::make_shared<std::atomic<bool>>(false),
                             .directory = std::move(directory)});
  };
  auto found = search(t.scope, folder);
  EXPECT_TRUE(has(found, "name", folder + "/alpha-inside.txt")) << found.message.value_or("");
  EXPECT_FALSE(has(found, "name", t.dir / "outside/alpha-outside.txt"));
  // The folder's catalogue may still fold in its first build's last changes; once it is still,
  // the rows shown are current.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    // The search is repeated in each round because staleness is judged against the data version of
    // the rows last fetched; an old version would stay stale after the catalogue moved on.
    found = search(t.scope, folder);
    auto stale = panel_results_stale(*t.scope, found.data_version, folder);
    return stale && !*stale;
  }));
  EXPECT_TRUE(has(found, "name", folder + "/alpha-inside.txt"));
  // Copied out now, since the scope that knows this path is destroyed before the last check.
  const std::string temporary = t.scope->directory->temporary_directory();
  EXPECT_TRUE(std::filesystem::exists(temporary));

  // The first is refused for being relative, the second for not existing, both with one sentence.
  for (const auto& directory : {std::string("folder"), t.dir / "missing"}) {
    auto refused = search(t.scope, directory);
    EXPECT_TRUE(refused.rows.empty()) << directory;
    EXPECT_EQ(refused.message, "Choose an existing absolute directory for temporary search") << directory;
  }
  auto unavailable = std::make_shared<CatalogueScope>(CatalogueScope{UnavailableScope{"No catalogue"}});
  EXPECT_EQ(search(unavailable, folder).message, "Temporary directory indexing requires the owning source privacy policy");

  // The test keeps no other copy of the scope, so its temporary directory is expected to be gone
  // as soon as this returns.
  t.scope.reset();
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace panel_search_test
}  // namespace
}  // namespace halvo::catalogue
