/*
 * Tests saving the source configuration and reporting catalogue status on a SourceService with a
 * real database but no content indexer running. The Service fixture prepares two folders, the
 * schema and the applications source, and the tests then apply configurations and read the effect
 * back through SQL. An update moves a saved revision, marks the configuration as installed and may
 * start a watch, which the fixture stops at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue_query/service.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::sources {
namespace {
namespace service_test {

using records::SourceConfiguration;
using records::SourceKind;

// The folders and both schemas have to exist before the first update, which writes to the source
// tables. The applications row is added with names switched off, so a test can see whether an
// update leaves it enabled.
struct Service {
  halvo::testing::TempDir dir;
  std::string files = dir / "files";
  std::string notes = dir / "notes";
  SourceService service;
  Service() {
    ::mkdir(files.c_str(), 0700);
    ::mkdir(notes.c_str(), 0700);
    service.database = std::move(*schema::open_and_migrate(dir / "object-catalogue.sqlite"));
    EXPECT_TRUE(content::ensure_content_schema(service.database.connection));
    EXPECT_TRUE(service.database.connection.run("INSERT INTO source_state(root,names_enabled) VALUES('halvo://apps',0)"));
  }
  // Runs before the members are destroyed, so a watch started by an update ends while its folders
  // and the database still exist.
  ~Service() {
    if (service.watch) service.watch->stop();
  }
  SourceConfiguration configuration() {
    return SourceConfiguration{.file_roots = {files}, .content_roots = {{notes, SourceKind::note}}};
  }
  // Gives -1 when the query has no value, a number that none of the counts, flags and revisions
  // expected here can equal.
  std::int64_t value(const std::string& sql) { return service.database.connection.query_int(sql)->value_or(-1); }
};

TEST(SourceConfigurationUpdate, RevisionsAreOptimistic) {
  Service s;
  // The expected revision is 1, that of a database nothing was saved to yet, and the successful
  // save makes it 2.
  auto first = update_source_configuration(s.service, s.configuration(), 1);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->revision, 2u);
  EXPECT_EQ(s.value("SELECT revision FROM catalogue_revisions WHERE domain='source-configuration'"), 2);
  EXPECT_EQ(first->rows.size(), 2u);
  // This caller still holds revision 1 while the database is at 2, so its change is refused and
  // cannot overwrite the first one.
  auto stale = update_source_configuration(s.service, SourceConfiguration{.file_roots = {s.files}}, 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "Source configuration changed; reload before saving (current revision 2)");
  // Saving what is already there succeeds but uses up no revision.
  auto same = update_source_configuration(s.service, s.configuration(), 2);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->revision, 2u);
  EXPECT_TRUE(s.service.queue.installed);
}

TEST(SourceConfigurationUpdate, DisablingContentKeepsTheApplicationsSourceAndPrunesChunks) {
  Service s;
  // Without an expected revision the update is applied whatever the saved one is.
  ASSERT_TRUE(update_source_configuration(s.service, s.configuration(), std::nullopt));
  auto& db = s.service.database.connection;
  std::string note = s.notes + "/a.md";
  // The update chose the source's identifier, so the rows look it up by root. Object, location,
  // revision and chunk together stand for one indexed note.
  ASSERT_TRUE(db.run("INSERT INTO objects VALUES(1,(SELECT id FROM source_state WHERE root=?1),'f','a.md',0,0,NULL,'r',0)", {s.notes}));
  ASSERT_TRUE(db.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(1,?1,1,(SELECT id FROM source_state WHERE root=?2))", {note, s.notes}));
  ASSERT_TRUE(db.run("INSERT INTO content_revisions(object_id,revision,metadata_revision,title,body,status) VALUES(1,'r','m','a','x','ready')"));
  ASSERT_TRUE(db.run("INSERT INTO chunks(id,object_id,revision,ordinal,start_byte,end_byte,text) VALUES(1,1,'r',0,0,1,'x')"));
  // The new configuration has no content folder, so the text indexed from the old one has to
  // disappear from both tables.
  auto out = update_source_configuration(s.service, SourceConfiguration{.file_roots = {s.files}}, std::nullopt);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(s.value("SELECT count(*) FROM chunks"), 0);
  EXPECT_EQ(s.value("SELECT count(*) FROM content_revisions"), 0);
  // With content off, a source is enabled exactly when its names are. The applications source is
  // left out because it stays enabled with names off.
  EXPECT_EQ(s.value("SELECT count(*) FROM source_state WHERE root!='halvo://apps' AND (content_enabled!=0 OR enabled!=names_enabled)"), 0);
  EXPECT_EQ(s.value("SELECT enabled FROM source_state WHERE root='halvo://apps'"), 1);
  EXPECT_EQ(*count_content_kind(s.service, "note"), 0u);
}

TEST(CatalogueStatusReport, ErrorsOnceEach) {
  Service s;
  ASSERT_TRUE(update_source_configuration(s.service, s.configuration(), std::nullopt));
  ASSERT_TRUE(s.service.database.connection.run(
      "INSERT INTO source_state(root,names_enabled,last_error) VALUES('/x',1,'unreadable'),('/y',1,'unreadable'),"
      "('/z',1,'unreadable')"));
  // The same text now occurs four times, in three sources and in the queue, and must be reported
  // once.
  s.service.queue.errors = {"unreadable"};
  auto status = catalogue_status(s.service, {});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->errors, std::vector<std::string>{"unreadable"});
  EXPECT_TRUE(status->indexing);  // the refresh asked for by the update is not done yet
}

}  // namespace service_test
}  // namespace
}  // namespace halvo::catalogue::sources
