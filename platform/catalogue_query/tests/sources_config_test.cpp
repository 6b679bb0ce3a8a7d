/*
 * Checks the rules around source folders and the status of the filename index. The first tests
 * cover validation and normalization of configured roots, the exclusion policy, the component-wise
 * root filter and the queue of refresh requests. The status tests fill a NamesState and an
 * ObservationQueue by hand and ask name_index_status what it makes of them, so no writer thread
 * takes part. Most compare exact messages, so a change of wording in the library shows up here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/names_events.h"
#include "platform/catalogue_query/sources_config.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace sources_config_test {

using records::SourceConfiguration;
using records::SourceKind;

// Turns a validation into one comparable text: the error message, or a marker that is no real
// message when the configuration is accepted.
std::string refusal(const SourceConfiguration& c) {
  auto out = sources::validate_configuration(c);
  return out ? std::string("<ok>") : out.error().message;
}

TEST(SourceConfigurationChecks, BoundsAndPaths) {
  SourceConfiguration c;
  // The bound covers both lists together: 200 file roots and 56 content folders make 256, which is
  // still accepted, and one more is refused.
  for (int i = 0; i < 200; ++i) c.file_roots.emplace_back("/f" + std::to_string(i));
  for (int i = 0; i < 56; ++i) c.content_roots.push_back({"/c" + std::to_string(i), SourceKind::note});
  EXPECT_EQ(refusal(c), "<ok>");
  c.file_roots.emplace_back("/one-more");
  EXPECT_EQ(refusal(c), "Too many source roots or exclusions");
  const std::string bad_root = "Source roots must be absolute UTF-8 paths of at most 4096 bytes";
  // In turn a relative path, an embedded null byte, invalid UTF-8, 4097 bytes and an empty path.
  // The explicit length 4 is needed because a plain literal would end at the null byte and leave
  // the valid path "/a".
  for (std::string root : {std::string("notes"), std::string("/a\0b", 4), std::string("/\xff"),
                           "/" + std::string(4096, 'a'), std::string()})
    EXPECT_EQ(refusal(SourceConfiguration{.file_roots = {root}}), bad_root);
  // The path is normalized before the check, so "/tmp/.." is recognised as the root folder.
  EXPECT_EQ(refusal(SourceConfiguration{.content_roots = {{"/tmp/..", SourceKind::note}}}),
            "Whole-system content ingestion is not supported");
  // Both spellings normalize to "/n", so the kinds clash. With equal kinds, as in the next case,
  // the entries are merged into one.
  EXPECT_EQ(refusal(SourceConfiguration{.content_roots = {{"/n", SourceKind::note}, {"/n/", SourceKind::snippet}}}),
            "A content folder cannot have two source kinds");
  auto twice = sources::validate_configuration(
      SourceConfiguration{.content_roots = {{"/n", SourceKind::note}, {"/n", SourceKind::note}}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->content_roots.size(), 1u);
  EXPECT_EQ(refusal(SourceConfiguration{.ignored_patterns = {std::string("a\0", 2)}}), "Invalid source exclusion pattern");
  // Dots are resolved within the text: "b" and the following ".." cancel out and the closing slash
  // goes. A ".." at the top has nothing to remove and stays at "/".
  EXPECT_EQ(*sources::normalize_root("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(*sources::normalize_root("/.."), "/");
  auto slash = sources::validate_configuration(SourceConfiguration{.file_roots = {"/h/docs/", "/h/docs"}});
  EXPECT_EQ(slash->file_roots, std::vector<std::filesystem::path>{"/h/docs"});
}

TEST(SourceConfigurationChecks, BuiltInFolderNamesAreNamesNotDirectories) {
  // The always-excluded names would fail the absolute-path rule for excluded directories...
  EXPECT_EQ(refusal(SourceConfiguration{.excluded_directories = {"node_modules"}}),
            "Source roots must be absolute UTF-8 paths of at most 4096 bytes");
  // ...so the exclusion policy carries them as names, matched against whole components.
  sources::ExclusionConfiguration policy{{"/r"}, {}, {}, {}};
  for (const char* name : sources::kAlwaysExcludedNames) policy.excluded_names.emplace_back(name);
  EXPECT_TRUE(sources::is_excluded("/r/app/node_modules/x.js", policy, std::nullopt));
  EXPECT_TRUE(sources::is_excluded("/r/build", policy, std::nullopt));
  // A whole component has to match: "build" is excluded, "builder" is not.
  EXPECT_FALSE(sources::is_excluded("/r/builder/x", policy, std::nullopt));
}

TEST(RootAndIdentifierFilters, ComponentWise) {
  // Drains the walk into a list so that it can be compared; the roots come out in the order given.
  auto collect = [](const std::vector<std::filesystem::path>& roots, const char* path) {
    std::vector<std::filesystem::path> out;
    auto walk = sources::roots_within(roots, path);
    while (auto next = walk.next()) out.push_back(*next);
    return out;
  };
  std::vector<std::filesystem::path> roots{"/home/u/Documents", "/home/u/Documents/Work"};
  // A root is returned when it is the path or lies below it. "/home/u" therefore gives both, while
  // the Work folder gives itself and not its parent Documents.
  EXPECT_EQ(collect(roots, "/home/u"), roots);
  EXPECT_EQ(collect(roots, "/home/u/Documents/Work"), std::vector<std::filesystem::path>{"/home/u/Documents/Work"});
  EXPECT_TRUE(collect({"/home/u/Docs"}, "/home/u/Doc").empty());
  // Doubled and closing slashes make no difference, but a relative root matches nothing.
  EXPECT_EQ(collect({"/home//u/"}, "/home/u").size(), 1u);
  EXPECT_TRUE(collect({"home/u"}, "/home/u").empty());
  EXPECT_TRUE(collect({}, "/").empty());
  // The new identifier, the last argument, is kept only if it equals neither the first argument
  // nor an entry of the list: 5 and 2 are turned away, 3 passes.
  EXPECT_FALSE(sources::keeps_new_object(5, {}, 5));
  EXPECT_FALSE(sources::keeps_new_object(std::nullopt, {1, 2}, 2));
  EXPECT_TRUE(sources::keeps_new_object(5, {1}, 3));
}

TEST(ContentQueue, RefreshRequestsAndInstallation) {
  content::ContentQueue queue;
  EXPECT_EQ(content::require_installed_configuration(queue).error().message,
            "Owning source configuration must be installed before indexed operations");
  EXPECT_EQ(*content::request_refresh(queue, {{"/a"}, false}), 1u);
  // The request gets its own number, but "/a/" is the same folder as "/a", so the queue still
  // holds one path.
  EXPECT_EQ(*content::request_refresh(queue, {{"/a/"}, false}), 2u);
  EXPECT_EQ(queue.paths.size(), 1u);
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("/p" + std::to_string(i));
  // Too many paths are not cut off at a limit: the queue switches to refreshing everything and
  // empties its list, so no folder is missed.
  content::request_refresh(queue, {many, false});
  EXPECT_TRUE(queue.everything);
  EXPECT_TRUE(queue.paths.empty());
  queue.stopped = true;
  EXPECT_EQ(content::request_refresh(queue, {}).error().message, "Content indexing stopped");
}

TEST(NameIndexStatus, ObservationsWaitingAreBusy) {
  // The status can be asked of a catalogue without an open database, since what is tested here
  // comes from the queue alone.
  Catalogue catalogue(CatalogueDatabase{}, CatalogueShared{});
  ObservationQueue observations;
  EXPECT_FALSE(name_index_status(catalogue, {&observations})->busy);
  observations.pending.push_back("/x");
  EXPECT_TRUE(name_index_status(catalogue, {&observations})->busy);
}

// What the writer worker records of itself is what the status reports: its failures by their
// rank, and each kind of work in hand as busy.
TEST(NameIndexStatus, ReadsTheWritersOwnAccount) {
  // A case changes a fresh NamesState through its function and names the error and the busy flag
  // that must follow.
  struct Case {
    const char* name;
    std::function<void(service::NamesState&)> set;
    std::optional<std::string> error;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"idle", [](service::NamesState&) {}, std::nullopt, false},
      {"writer failure", [](service::NamesState& n) { n.status = "Catalogue worker stopped"; },
       "Catalogue worker stopped", false},
      {"configuration failure", [](service::NamesState& n) { n.configuration_error = "no such table"; },
       "no such table", false},
      {"the writer's failure first",
       [](service::NamesState& n) {
         // The lowest rank is assigned first and the highest last, and all three are set at once,
         // so the result shows which one wins.
         n.apps_error = "apps";
         n.configuration_error = "configuration";
         n.status = "writer";
       },
       "writer", false},
      {"configuration before applications",
       [](service::NamesState& n) {
         n.apps_error = "apps";
         n.configuration_error = "configuration";
       },
       "configuration", false},
      {"applications waiting", [](service::NamesState& n) { n.apps_pending = true; }, std::nullopt, true},
      {"observations being applied", [](service::NamesState& n) { n.settling = true; }, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Everything is built anew for each case, so an error or flag set by one cannot carry over to
    // the next.
    Catalogue catalogue(CatalogueDatabase{}, CatalogueShared{});
    ObservationQueue observations;
    service::NamesState names;
    c.set(names);
    auto status = name_index_status(catalogue, {.observations = &observations, .names = &names});
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->error, c.error) << c.name;
    EXPECT_EQ(status->busy, c.busy) << c.name;
  }
}

// A handed configuration keeps the index busy until its first build is published, or until the
// build failed: a failed build is told, and nobody waits for it.
TEST(NameIndexStatus, AFailedFirstBuildEndsTheWait) {
  halvo::testing::TempDir dir;
  auto db = schema::open_and_migrate(dir / "object-catalogue.sqlite");
  ASSERT_TRUE(db) << db.error().message;
  Catalogue catalogue(std::move(*db), CatalogueShared{});
  // Handing over the roots makes generation 1. No writer runs in this test, so no build of it is
  // ever published.
  ASSERT_TRUE(catalogue.reconfigure(Configuration{.roots = {"/srv"}}));
  ASSERT_EQ(catalogue.state().generation, 1u);
  service::NamesState names;
  // The writer's account now names the same generation as the catalogue, which leaves the missing
  // first build as the reason for being busy.
  names.configuration_generation = 1;
  EXPECT_TRUE(name_index_status(catalogue, {.names = &names})->busy);
  // Only the failure text is added; the build is still unpublished, yet the index stops being
  // busy.
  names.status = "The filename producer could not be started";
  auto failed = name_index_status(catalogue, {.names = &names});
  EXPECT_FALSE(failed->busy);
  EXPECT_EQ(failed->error, "The filename producer could not be started");
}

}  // namespace sources_config_test
}  // namespace
}  // namespace halvo::catalogue
