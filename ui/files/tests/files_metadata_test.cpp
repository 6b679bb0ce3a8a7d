// The panel's catalogue details over a real catalogue of real files: the load on selection,
// tag edits through their jobs and relationship edits through the running catalogue service,
// refusals before any job, and results that land after the selection moved on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/files/catalogue_metadata.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/files/files_panel.h"

namespace halvo::ui::files {
namespace {
namespace files_metadata_test {

namespace fs = std::filesystem;

// A panel over a folder, its jobs run here as the workspace runs them.
class PanelJobs : public ::testing::Test {
 protected:
  // Completing a job can queue further ones, so batches are taken until one comes back empty. The
  // limit of 100 rounds turns jobs that keep starting each other into a test failure instead of a
  // hang. FAIL leaves only this helper; the calling test goes on.
  void drain() {
    for (int round = 0; round < 100; ++round) {
      auto jobs = panel_.take_jobs();
      if (jobs.empty()) return;
      for (auto& job : jobs) panel_.complete(run_files_job(std::move(job)));
    }
    FAIL() << "jobs never settled";
  }
  // Picks the file in the active column and settles the jobs this starts, so details, their error
  // and the preview can be checked right after it returns.
  void select(const std::string& name) {
    panel_.select_row(panel_.active_column(), (root_ / name).string());
    drain();
  }
  // Counts by taking the queue, so every job waiting at that moment is dropped without being run.
  // That suits checks that expect zero; an edit counted here would never complete.
  std::size_t metadata_jobs() {
    std::size_t n = 0;
    for (const auto& job : panel_.take_jobs()) n += std::holds_alternative<MetadataEditJob>(job);
    return n;
  }

  // Declared first and so destroyed last: the panel, and the database or service held by the
  // derived fixtures, are gone before the folder under them is released.
  halvo::testing::TempDir dir_;
  fs::path root_;
  std::string db_path_;
  FilesPanel panel_{std::nullopt};
};

// The index rows are written by hand and no catalogue service is started. The panel is told only
// where the database file is.
class PanelMetadataTest : public PanelJobs {
 protected:
  // The source row goes in first because the rows added by index() refer to source 1. The files
  // are written before navigate(), so the first listing already holds them, and plain.txt gets no
  // rows.
  void SetUp() override {
    root_ = fs::path(dir_.path()) / "root";
    fs::create_directory(root_);
    db_path_ = (fs::path(dir_.path()) / "object-catalogue.sqlite").string();
    catalogue_ = std::move(*catalogue::schema::open_and_migrate(db_path_));
    (void)db().run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root_.string()});
    index(1, "a.txt");
    index(2, "b.txt");
    std::ofstream(root_ / "plain.txt") << "not indexed";
    panel_.set_catalogue_location(db_path_);
    panel_.navigate(root_.string(), std::nullopt, "");
    drain();
  }
  catalogue::Connection& db() { return catalogue_.connection; }
  void index(std::int64_t id, const std::string& name) {
    const std::string path = (root_ / name).string();
    // The unnamed stream closes at the end of this statement, so the content is on disk before
    // lstat reads the identity, time and revision stored in the row.
    std::ofstream(path) << name;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    (void)db().run("INSERT INTO objects VALUES(?1,1,?2,?3,0,?4,'2026-01-02',?5,0)",
                   {id, catalogue::retrieval::file_identity(st), name, std::int64_t{st.st_mtim.tv_sec},
                    catalogue::retrieval::file_revision(st)});
    (void)db().run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {id, path});
    (void)db().run("INSERT INTO location_sources VALUES(?1,1)", {path});
  }
  catalogue::CatalogueDatabase catalogue_;
};

// The details are read through the running catalogue service; a catalogue file without one
// running here gives no details, only the reason.
TEST_F(PanelMetadataTest, WithoutTheRunningCatalogueTheDetailsSayWhy) {
  select("a.txt");
  EXPECT_FALSE(panel_.details());
  EXPECT_EQ(panel_.details_error(), std::string(kNoCatalogue));
  // The generation passed is the current one, so the edit is turned down for the lack of details
  // and not as stale.
  panel_.edit_tag(panel_.details_generation(), "draft", true);
  EXPECT_EQ(metadata_jobs(), 0u) << "no details, no edit";
}

// Relationships are written by the running catalogue service: a folder configured as a source,
// opened and named as the program does it.
class PanelRelationshipTest : public PanelJobs {
 protected:
  // The order matters: the source is saved to the database, the service opens that database and
  // indexes the folder, and only then does the panel navigate. A selection made earlier could find
  // the files not yet indexed.
  void SetUp() override {
    root_ = fs::path(dir_.path()) / "root";
    fs::create_directories(root_);
    fs::create_directories(fs::path(dir_.path()) / "cache");
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(root_ / name) << name;
    db_path_ = (fs::path(dir_.path()) / "cache" / "object-catalogue.sqlite").string();
    {
      // Lives only in this block, so its own connection to the database is closed before the
      // service opens the same file.
      catalogue::sources::SourceService configure;
      configure.database = std::move(*catalogue::schema::open_and_migrate(db_path_));
      ASSERT_TRUE(catalogue::content::ensure_content_schema(configure.database.connection));
      records::SourceConfiguration configuration{.file_roots = {root_.string()}};
      auto saved = catalogue::sources::update_source_configuration(configure, configuration, std::nullopt);
      ASSERT_TRUE(saved) << saved.error().message;
      if (configure.watch) configure.watch->stop();
    }
    // The index is built in this process and without watching. Tests that write or change files
    // later count on the stored records staying as they were.
    auto opened = catalogue_service::open_catalogue(
        db_path_, {.builder = catalogue::service::testing::build_in_process, .watch = false});
    ASSERT_TRUE(opened) << opened.error().message;
    service_ = *opened;
    // Indexing can still be running when the open call returns, so this polls until both a.txt and
    // b.txt have an active location. A count of -1 simply keeps it waiting.
    ASSERT_TRUE(halvo::testing::wait_for([&] { return count("SELECT count(*) FROM locations WHERE active=1") >= 2; },
                                         std::chrono::seconds(60)));
    panel_.set_catalogue_location(db_path_);
    panel_.set_catalogue_service(service_);
    panel_.navigate(root_.string(), std::nullopt, "");
    drain();
  }
  // Reads through the service's own connection while holding its lock, so a caller must not hold
  // that lock already. Gives -1 when the query yields no value.
  std::int64_t count(const std::string& sql) {
    auto access = service_->retrieval_access();
    std::lock_guard lock(*access.lock);
    return access.db->query_int(sql)->value_or(-1);
  }

  std::shared_ptr<catalogue_service::CatalogueService> service_;
};

TEST_F(PanelRelationshipTest, TheDetailsOfTheSelectionAreLoadedAndOnlyIndexedFilesShowThem) {
  std::ofstream(root_ / "plain.txt") << "not indexed";
  // plain.txt was created after the fixture's listing, so the folder is read again before the file
  // can be selected.
  panel_.reload_listings();
  drain();
  select("plain.txt");
  // A file that is merely not indexed gives neither details nor an error, unlike a missing
  // catalogue, which gives a reason.
  EXPECT_FALSE(panel_.details());
  EXPECT_FALSE(panel_.details_error());
  panel_.toggle_details();
  EXPECT_FALSE(panel_.details_shown()) << "nothing to show";

  select("a.txt");
  ASSERT_TRUE(panel_.details()) << panel_.details_error().value_or("");
  EXPECT_EQ(panel_.details()->path, (root_ / "a.txt").string());
  // One toggle is enough to show the section, so the refused toggle on plain.txt was not
  // remembered; otherwise this one would switch it off again.
  panel_.toggle_details();
  EXPECT_TRUE(panel_.details_section_drawn());
}

TEST_F(PanelRelationshipTest, TagsAreEditedThroughTheDetailsOfTheSelection) {
  select("a.txt");
  ASSERT_TRUE(panel_.details()) << panel_.details_error().value_or("");
  panel_.toggle_details();
  EXPECT_TRUE(panel_.details_section_drawn());

  // This one value serves every edit below, including those made after an earlier edit completed.
  // It goes stale when the selection moves, not when a tag is saved.
  const auto g = panel_.details_generation();
  panel_.edit_tag(g, "   ", true);
  panel_.edit_tag(g + 1, "stale control", true);
  EXPECT_EQ(metadata_jobs(), 0u) << "blank and stale edits start nothing";

  // Spaces alone make a tag blank, but spaces around a name are kept: it is stored as " a ",
  // untrimmed.
  panel_.edit_tag(g, " a ", true);
  EXPECT_TRUE(panel_.saving_metadata());
  panel_.edit_tag(g, "second", true);  // one edit at a time
  drain();
  EXPECT_FALSE(panel_.saving_metadata());
  ASSERT_EQ(panel_.details()->tags.size(), 1u) << panel_.details_error().value_or("");
  EXPECT_EQ(panel_.details()->tags[0].name, " a ");

  // A name of 257 characters is refused with an error, and the tag saved before stays in the
  // details.
  panel_.edit_tag(g, std::string(257, 'x'), true);
  drain();
  EXPECT_EQ(panel_.details_error(), std::string(halvo::files::kInvalidTag));
  EXPECT_EQ(panel_.details()->tags.size(), 1u);

  // An edit whose selection moves on before it runs fails before writing; its result is dropped.
  panel_.edit_tag(g, "late", true);
  // Holding the edit back here lets select() drain only the jobs of the new selection, so the edit
  // runs after the panel has moved to b.txt.
  auto jobs = panel_.take_jobs();
  select("b.txt");
  for (auto& job : jobs) {
    auto done = run_files_job(std::move(job));
    if (auto* edit = std::get_if<MetadataEditDone>(&done)) {
      ASSERT_FALSE(edit->outcome);
      EXPECT_EQ(edit->outcome.error(), halvo::files::kEditSuperseded);
    }
    // The failed result is still handed over. It must not put its error on b.txt or leave the
    // panel marked as saving, and the section opened for a.txt is closed by now.
    panel_.complete(std::move(done));
  }
  EXPECT_FALSE(panel_.saving_metadata());
  EXPECT_FALSE(panel_.details_error());
  EXPECT_FALSE(panel_.details_shown());
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='late'"), 0);
}

TEST_F(PanelRelationshipTest, ARelationshipNeedsAFoundSelectedTargetAndAKindAndIsKeptOnce) {
  std::ofstream(root_ / "plain.txt") << "not indexed";
  panel_.reload_listings();
  drain();
  select("a.txt");
  ASSERT_TRUE(panel_.details()) << panel_.details_error().value_or("");
  const auto g = panel_.details_generation();
  // A relative path is refused at once without a job. The absolute path of an unindexed file,
  // tried next, is refused only after its lookup has run.
  panel_.find_target(g, "docs/b.txt");
  EXPECT_EQ(panel_.target_error(), std::string(kEnterAbsoluteTarget));
  EXPECT_TRUE(panel_.take_jobs().empty());

  panel_.find_target(g, (root_ / "plain.txt").string());
  drain();
  EXPECT_EQ(panel_.target_error(), std::string(halvo::files::kTargetNotIndexed));

  const std::string b = (root_ / "b.txt").string();
  panel_.find_target(g, b);
  EXPECT_TRUE(panel_.finding_target());
  drain();
  ASSERT_TRUE(panel_.found_target());
  panel_.add_relationship(g);
  EXPECT_EQ(metadata_jobs(), 0u) << "not selected, no kind";
  // Selecting needs the object id as well as the path to match what was found, so the right path
  // with another id selects nothing.
  panel_.select_target(g, 99, b);
  EXPECT_FALSE(panel_.target_selected()) << "another object than the one found";
  panel_.select_target(g, panel_.found_target()->object_id, b);
  panel_.set_relationship_kind(g, 3);
  const auto generation = count("SELECT metadata_generation FROM content_epoch WHERE singleton=1");
  // The target and kind stay chosen after the first add, so the same relationship can be sent
  // again. The repeat succeeds without a second row, yet still moves the metadata generation,
  // hence the expected rise of 2 for one row.
  for (int twice = 0; twice < 2; ++twice) {
    panel_.add_relationship(g);
    drain();
    // The streamed error is evaluated only when the check fails, which is when there is one to
    // dereference.
    EXPECT_FALSE(panel_.details_error()) << *panel_.details_error();
  }
  ASSERT_EQ(panel_.details()->relationships.size(), 1u);
  EXPECT_EQ(panel_.details()->relationships[0].kind, "related_note");
  EXPECT_EQ(panel_.details()->relationships[0].provenance, "user");
  EXPECT_EQ(count("SELECT count(*) FROM relationships"), 1);
  // The catalogue's readers learn of each edit through its metadata generation.
  EXPECT_EQ(count("SELECT metadata_generation FROM content_epoch WHERE singleton=1"), generation + 2);

  // Removal names the relationship by target id, path and kind, here kind 3, which was stored as
  // "related_note".
  panel_.remove_relationship(g, panel_.details()->relationships[0].target_id, b, 3);
  drain();
  EXPECT_TRUE(panel_.details()->relationships.empty()) << panel_.details_error().value_or("");
  EXPECT_EQ(count("SELECT count(*) FROM relationships"), 0);

  // Changed on disk since it was found: the catalogue refuses to relate it until it is named again.
  std::ofstream(b) << "changed, with more bytes than before";
  // b.txt was indexed with 5 bytes and now holds 36, so the difference does not rest on its
  // modification time alone. The target found earlier is still selected, which lets the request
  // get as far as the catalogue's check.
  panel_.add_relationship(g);
  drain();
  EXPECT_EQ(panel_.details_error(), "File changed before the metadata operation; refresh first");
  EXPECT_EQ(count("SELECT count(*) FROM relationships"), 0);
}

// The found target is indexed anew at its path, as another object, before it is related: the
// relationship the user chose is to the object that was found, so nothing is written.
TEST_F(PanelRelationshipTest, ATargetIndexedAnewSinceItWasFoundIsNotRelated) {
  select("a.txt");
  ASSERT_TRUE(panel_.details()) << panel_.details_error().value_or("");
  const auto g = panel_.details_generation();
  const std::string b = (root_ / "b.txt").string();
  panel_.find_target(g, b);
  drain();
  ASSERT_TRUE(panel_.found_target()) << panel_.target_error().value_or("");
  const std::int64_t found = panel_.found_target()->object_id;
  panel_.select_target(g, found, b);
  panel_.set_relationship_kind(g, 0);
  {
    // The lock is held only for this block, since count() takes it again on the same thread at the
    // end of the test.
    auto access = service_->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto& db = *access.db;
    // The row is copied under the next free id: were b.txt object 2 of 2, the copy would be 3. The
    // copy is inserted before the location points to it, and the old object is marked deleted, so
    // the path is still indexed but the id found earlier is not.
    ASSERT_TRUE(db.run("CREATE TEMP TABLE moved AS SELECT * FROM objects WHERE id=?1", {found}));
    ASSERT_TRUE(db.run("UPDATE moved SET id=(SELECT max(id)+1 FROM objects)"));
    ASSERT_TRUE(db.exec_batch("INSERT INTO objects SELECT * FROM moved"));
    ASSERT_TRUE(db.run("UPDATE locations SET object_id=(SELECT id FROM moved) WHERE path=?1", {b}));
    ASSERT_TRUE(db.run("UPDATE objects SET deleted=1 WHERE id=?1", {found}));
  }
  panel_.add_relationship(g);
  drain();
  EXPECT_EQ(panel_.details_error(), "Relationship target is no longer indexed with the selected identity");
  EXPECT_EQ(count("SELECT count(*) FROM relationships"), 0);
}

TEST_F(PanelMetadataTest, APathTheCatalogueCannotHoldStillPreviews) {
  // The byte 0xFF cannot occur in UTF-8 text, yet it can stand in a file name. The lookup is
  // refused with its own error while the preview, which needs no catalogue, still loads.
  const fs::path odd = root_ / "bad\xFF.txt";
  std::ofstream(odd) << "text";
  panel_.reload_listings();
  drain();
  select("bad\xFF.txt");
  EXPECT_EQ(panel_.details_error(), std::string(kPathNotForCatalogue));
  ASSERT_TRUE(panel_.preview());
  EXPECT_TRUE(std::holds_alternative<TextPreview>(*panel_.preview()));

  // This second panel is never given a catalogue location. It has its own loops because drain()
  // serves only panel_; the first settles the listing so that a.txt can be selected, and the
  // second runs what the selection starts.
  FilesPanel without(std::nullopt);
  without.navigate(root_.string(), std::nullopt, "");
  for (int i = 0; i < 10; ++i)
    for (auto& job : without.take_jobs()) without.complete(run_files_job(std::move(job)));
  without.select_row(without.active_column(), (root_ / "a.txt").string());
  for (auto& job : without.take_jobs()) without.complete(run_files_job(std::move(job)));
  EXPECT_EQ(without.details_error(), std::string(kNoCatalogue));
}

}  // namespace files_metadata_test
}  // namespace
}  // namespace halvo::ui::files
