/*
 * Checks the catalogue database file through its life: creation with private modes, migration of
 * older layouts to version 10, the triggers and indexes inside it, the optional content tables,
 * and opening it read-only. A test usually plants a state through a raw connection, which does no
 * migration, then opens the file with the code under test and reads the result back. The inner
 * scopes around the first connection matter, since they end it before the file is opened again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/folding.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace schema_test {

using halvo::testing::TempDir;

// A failed query or one without a value gives -1, so the caller's comparison fails as well.
std::int64_t int_of(Connection& db, const std::string& sql) {
  auto v = db.query_int(sql);
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  return v && *v ? **v : -1;
}

// Internal names starting with sqlite_ are left out, and the order is by name, so the result does
// not depend on the order of creation.
std::vector<std::string> names_of(Connection& db, const std::string& type) {
  auto rows = db.query("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name", {type});
  std::vector<std::string> out;
  for (auto& row : *rows) out.push_back(std::get<std::string>(row[0]));
  return out;
}

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Opens or creates the file without any migration, which lets a test write a version or layout
// that the real opening would change or refuse.
Connection raw(const std::string& path) {
  auto db = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db);
  return std::move(*db);
}

TEST(CatalogueFile, CreatesPrivateFilesAndRefusesLinks) {
  TempDir dir;
  std::string path = dir / "a/b/object-catalogue.sqlite";
  ASSERT_TRUE(create_catalogue_file(path));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  // Files that already exist with wider modes are narrowed to 0600, and so is the companion file
  // that SQLite keeps beside the database.
  std::string loose = dir.write("loose.sqlite", "", 0644);
  std::string shm = dir.write("loose.sqlite-shm", "", 0644);
  ASSERT_TRUE(create_catalogue_file(loose));
  EXPECT_EQ(mode_of(loose), 0600u);
  EXPECT_EQ(mode_of(shm), 0600u);

  std::string target = dir.write("target", "", 0644);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.sqlite").c_str()), 0);
  auto linked = create_catalogue_file(dir / "link.sqlite");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "Catalogue artifact is not a regular file");
  // The target keeps 0644, which shows that no mode change went through the link before it was
  // refused.
  EXPECT_EQ(mode_of(target), 0644u);

  // A folder stands where the WAL would go. It is refused although the database itself does not
  // exist yet.
  ASSERT_EQ(::mkdir((dir / "wal.sqlite-wal").c_str(), 0700), 0);
  auto wal = create_catalogue_file(dir / "wal.sqlite");
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().message, "Catalogue artifact is not a regular file");

  std::string raced = dir / "raced/object-catalogue.sqlite";
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  // All four threads create the same folder and file at once, and each must succeed: finding that
  // another thread was first is not an error. They hold references to raced and ok, so they are
  // joined before either goes away.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += create_catalogue_file(raced).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

TEST(Schema, NewFileReachesCurrentVersion) {
  TempDir dir;
  auto opened = schema::open_and_migrate(dir / "object-catalogue.sqlite");
  ASSERT_TRUE(opened) << opened.error().message;
  Connection& db = opened->connection;
  EXPECT_EQ(opened->path, dir / "object-catalogue.sqlite");
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 10);
  auto journal = db.query("PRAGMA journal_mode");
  EXPECT_EQ(std::get<std::string>((*journal)[0][0]), "wal");
  // The content tables are missing from this list because they are created separately, by
  // ensure_content_schema.
  EXPECT_EQ(names_of(db, "table"),
            (std::vector<std::string>{"app_aliases", "catalogue_revisions", "dirty_locations", "facets", "location_sources",
                                      "locations", "metadata_errors", "names_replay", "object_tags", "objects",
                                      "relationships", "source_state", "tag_words", "tags"}));
  EXPECT_EQ(names_of(db, "trigger").size(), 8u);
  auto revisions = db.query("SELECT domain,revision FROM catalogue_revisions ORDER BY domain");
  ASSERT_EQ(revisions->size(), 5u);
  std::vector<std::string> domains;
  for (auto& row : *revisions) {
    domains.push_back(std::get<std::string>(row[0]));
    EXPECT_EQ(std::get<std::int64_t>(row[1]), 0);
  }
  EXPECT_EQ(domains, (std::vector<std::string>{"dirty", "facets", "names-event", "names-replay", "tags"}));

  // Reopening a current file changes nothing.
  opened = schema::open_and_migrate(dir / "object-catalogue.sqlite");
  // The second open ran while the first connection was still there; the assignment replaced that
  // one only afterwards.
  ASSERT_TRUE(opened) << opened.error().message;
}

TEST(Schema, NewerFileIsRefusedUntouched) {
  TempDir dir;
  std::string path = dir / "c.sqlite";
  {
    Connection db = raw(path);
    ASSERT_TRUE(db.exec_batch("CREATE TABLE keep(x); INSERT INTO keep VALUES(1); PRAGMA user_version=11;"));
  }
  auto opened = schema::open_and_migrate(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Catalogue schema 11 is newer than this app supports");
  Connection db = raw(path);
  // The planted table is still the only one, so the version was checked before any table was
  // created.
  EXPECT_EQ(names_of(db, "table"), std::vector<std::string>{"keep"});
}

// A file as an older layout left it: version 2 or 4 tables without the later columns.
void write_old_file(const std::string& path, int version, bool with_columns) {
  Connection db = raw(path);
  // The two forms differ in names_enabled and root_identity. With them present, the migration must
  // notice and not add them a second time.
  std::string source_state = with_columns
                                 ? "CREATE TABLE source_state(id INTEGER PRIMARY KEY, root TEXT NOT NULL UNIQUE, enabled INTEGER NOT NULL DEFAULT 1, names_enabled INTEGER NOT NULL DEFAULT 0, content_enabled INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL DEFAULT 0, last_error TEXT, event_cursor INTEGER NOT NULL DEFAULT 0, volume_identity TEXT, root_identity TEXT);"
                                 : "CREATE TABLE source_state(id INTEGER PRIMARY KEY, root TEXT NOT NULL UNIQUE, enabled INTEGER NOT NULL DEFAULT 1, content_enabled INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL DEFAULT 0, last_error TEXT, event_cursor INTEGER NOT NULL DEFAULT 0, volume_identity TEXT);";
  std::string batch = source_state +
                      "CREATE TABLE objects(id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, native_identity TEXT NOT NULL, name TEXT NOT NULL, is_directory INTEGER NOT NULL, modified_at INTEGER NOT NULL, journal_date TEXT, revision TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);"
                      "CREATE TABLE locations(object_id INTEGER NOT NULL, path TEXT PRIMARY KEY, active INTEGER NOT NULL DEFAULT 1, generation INTEGER NOT NULL, source_id INTEGER NOT NULL);"
                      "INSERT INTO source_state(id,root) VALUES(1,'/home/u');"
                      "INSERT INTO objects VALUES(1,1,'file:1','Plan 10.md',0,100,NULL,'r1',0);"
                      "INSERT INTO objects VALUES(2,1,'app:org.example.Tool','Tool',0,200,'2024-01-01','r2',1);"
                      "INSERT INTO locations VALUES(1,'/home/u/Plan 10.md',1,1,1);"
                      "INSERT INTO locations VALUES(2,'/usr/share/applications/tool.desktop',1,1,1);"
                      "PRAGMA user_version=" + std::to_string(version) + ";";
  // A failed assertion leaves only this function, not the test that called it.
  ASSERT_TRUE(db.exec_batch(batch.c_str()));
}

TEST(Schema, OlderFilesMigrateWithTheirRows) {
  // The tables are the same for each version; only the stored number and the two columns vary.
  // Version 0 is thus a file that has tables but never had a version set.
  for (int version : {0, 2, 3, 4}) {
    for (bool with_columns : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << " columns " << with_columns);
      TempDir dir;
      std::string path = dir / "c.sqlite";
      write_old_file(path, version, with_columns);
      auto opened = schema::open_and_migrate(path);
      ASSERT_TRUE(opened) << opened.error().message;
      Connection& db = opened->connection;
      EXPECT_EQ(int_of(db, "PRAGMA user_version"), 10);
      EXPECT_EQ(int_of(db, "SELECT count(*) FROM pragma_table_info('source_state') WHERE name IN ('names_enabled','root_identity')"), 2);
      // Files below version 3 get one location_sources row for each of the two locations. Files
      // marked 3 or 4 are past that step, and since write_old_file gives them no such rows, the
      // table stays empty.
      EXPECT_EQ(int_of(db, "SELECT count(*) FROM location_sources"), version < 3 ? 2 : 0);
      // Ordered by path, "/home/u/Plan 10.md" comes before "/usr/share/...", so row 0 is the plan
      // and row 1 the tool.
      auto rows = db.query("SELECT display_name,natural_key,modified_at FROM locations ORDER BY path");
      ASSERT_EQ(rows->size(), 2u);
      EXPECT_EQ(std::get<std::string>((*rows)[0][0]), "Plan 10.md");
      EXPECT_EQ(std::get<Blob>((*rows)[0][1]).bytes, natural_key("Plan 10.md"));
      // The date was copied from the object: the old locations table had no such column.
      EXPECT_EQ(std::get<std::int64_t>((*rows)[0][2]), 100);
      EXPECT_EQ(std::get<std::string>((*rows)[1][0]), "Tool");
      // Only the object whose identity starts with "app:" gets an alias, under the rest of that
      // text. It was marked deleted, so its alias is inactive.
      auto alias = db.query("SELECT native_id,object_id,display_name,active FROM app_aliases");
      ASSERT_EQ(alias->size(), 1u);
      EXPECT_EQ(std::get<std::string>((*alias)[0][0]), "org.example.Tool");
      EXPECT_EQ(std::get<std::int64_t>((*alias)[0][3]), 0);
    }
  }
}

TEST(Schema, FailedStepKeepsTheLastCommittedVersion) {
  // A second opener that read an older version repeats finished steps: the first one that
  // cannot run twice fails, rolls back, and the file keeps the version it had.
  for (int stop = 5; stop <= 9; ++stop) {
    SCOPED_TRACE(stop);
    TempDir dir;
    std::string path = dir / "c.sqlite";
    ASSERT_TRUE(schema::open_and_migrate(path));
    {
      Connection db = raw(path);
      // The file has its full current layout and only the number goes back, so the steps after it
      // meet columns and tables that are already there.
      ASSERT_TRUE(db.exec_batch(("PRAGMA user_version=" + std::to_string(stop) + ";").c_str()));
    }
    auto again = schema::open_and_migrate(path);
    ASSERT_FALSE(again);
    // The message depends on whether the repeated step adds a column or creates a table or index.
    EXPECT_TRUE(again.error().message.find("duplicate column name") != std::string::npos ||
                again.error().message.find("already exists") != std::string::npos)
        << again.error().message;
    // A fresh connection sees only what was committed. Starting from 8, for example, the number
    // must still be 8 after the failure.
    Connection check = raw(path);
    // Version 6 repeats harmlessly and commits before version 7 fails.
    EXPECT_EQ(int_of(check, "PRAGMA user_version"), stop == 5 ? 6 : stop);
  }
}

TEST(Schema, TriggersKeepBitmapsDatesAndRevisions) {
  TempDir dir;
  auto opened = schema::open_and_migrate(dir / "c.sqlite");
  ASSERT_TRUE(opened);
  Connection& db = opened->connection;
  // The location is inserted without a date and the tag without a bitmap, so whatever the checks
  // below find there was put in by triggers.
  ASSERT_TRUE(db.exec_batch(
      "INSERT INTO source_state(id,root) VALUES(1,'/r');"
      "INSERT INTO objects VALUES(130,1,'f','n',0,5,NULL,'r',0);"
      "INSERT INTO locations(object_id,path,generation,source_id) VALUES(130,'/r/n',1,1);"
      "INSERT INTO tags VALUES(7,'t','user');"
      "INSERT INTO object_tags VALUES(130,7);"));
  auto words = db.query("SELECT tag_id,block,bits FROM tag_words");
  ASSERT_EQ(words->size(), 1u);
  // Object 130 is 2 * 64 + 2: block 2, bit 2, and a word with only bit 2 set is 4.
  EXPECT_EQ(std::get<std::int64_t>((*words)[0][1]), 2);
  EXPECT_EQ(std::get<std::int64_t>((*words)[0][2]), 4);
  EXPECT_EQ(int_of(db, "SELECT revision FROM catalogue_revisions WHERE domain='tags'"), 1);
  ASSERT_TRUE(db.exec_batch("DELETE FROM object_tags;"));
  // Clearing the last bit of a word removes its row instead of leaving a zero behind.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM tag_words"), 0);
  // Adding and removing a tag each raise the revision by one, so a reader comparing revisions
  // notices both.
  EXPECT_EQ(int_of(db, "SELECT revision FROM catalogue_revisions WHERE domain='tags'"), 2);

  // The 5 is the object's date, filled in when the location was inserted; a later change to the
  // object reaches its locations too.
  EXPECT_EQ(int_of(db, "SELECT modified_at FROM locations"), 5);
  ASSERT_TRUE(db.exec_batch("UPDATE objects SET modified_at=9 WHERE id=130;"));
  EXPECT_EQ(int_of(db, "SELECT modified_at FROM locations"), 9);
}

// What a fresh first crawl takes away for a while comes back exactly as migrated: the row
// triggers within the transaction, and search indexes a crawl cut short left dropped when the
// next crawl builds them; an open of the file at version 10 adds nothing.
TEST(Schema, LiftedTriggersAndDroppedIndexesComeBackAsMigrated) {
  TempDir dir;
  auto opened = schema::open_and_migrate(dir / "c.sqlite");
  ASSERT_TRUE(opened);
  Connection& db = opened->connection;
  // Every definition becomes one sorted line of text, so comparing two lists shows anything
  // missing, added or worded differently. Indexes that SQLite makes by itself have no SQL and are
  // left out.
  auto definitions = [&] {
    std::vector<std::string> lines;
    auto rows = db.query("SELECT type||' '||name||': '||sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type,name");
    EXPECT_TRUE(rows);
    if (rows)
      for (auto& row : *rows)
        if (auto* line = std::get_if<std::string>(&row[0])) lines.push_back(*line);
    return lines;
  };
  const auto migrated = definitions();

  ASSERT_TRUE(db.exec_batch("BEGIN IMMEDIATE"));
  // The result holds what was taken away and restore_row_triggers needs it, so it must be kept
  // until the triggers are back.
  auto lifted = schema::lift_row_triggers(db);
  ASSERT_TRUE(lifted);
  EXPECT_TRUE(lifted->location_dates);
  EXPECT_TRUE(lifted->facet_added);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name IN('location_dates_inserted','facet_added')"), 0);
  ASSERT_TRUE(schema::restore_row_triggers(db, *lifted));
  auto dropped = schema::drop_search_indexes(db);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(*dropped);
  ASSERT_TRUE(db.exec_batch("COMMIT"));
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name='locations_modified_order'"), 0);
  opened->connection.close();

  auto reopened = schema::open_and_migrate(dir / "c.sqlite");
  ASSERT_TRUE(reopened) << reopened.error().message;
  // db refers to the connection inside opened, so after this move the queries below run on the
  // reopened file.
  opened = std::move(reopened);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name='locations_modified_order'"), 0);
  ASSERT_TRUE(schema::build_search_indexes(db));
  // The texts are compared exactly, so an index built with even slightly different SQL from the
  // migration's would fail here.
  EXPECT_EQ(definitions(), migrated);
}

TEST(Schema, ContentSchemaMigratesWhenPresent) {
  TempDir dir;
  std::string path = dir / "c.sqlite";
  {
    auto opened = schema::open_and_migrate(path);
    ASSERT_TRUE(opened);
    Connection& db = opened->connection;
    // A plain migration does not make the content tables; this call does, and it also records the
    // marker revision checked below.
    ASSERT_TRUE(content::ensure_content_schema(db));
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'content_metadata_%'"), 27);
    EXPECT_EQ(int_of(db, "SELECT revision FROM catalogue_revisions WHERE domain='content-substrings-v1'"), 1);
    // The body goes in without its folded form and the marker is deleted, which gives the file the
    // look of one whose bodies were never folded.
    ASSERT_TRUE(db.exec_batch(
        "INSERT INTO source_state(id,root) VALUES(1,'/r');"
        "INSERT INTO objects VALUES(1,1,'f','n',0,5,NULL,'r',0);"
        "INSERT INTO content_revisions(object_id,revision,metadata_revision,title,body,status) VALUES(1,'c','m','T','Crème Brûlée','ready');"
        "DELETE FROM catalogue_revisions WHERE domain='content-substrings-v1';"));
  }
  // The marker gone, the next open refolds the bodies and rebuilds the substring index.
  auto opened = schema::open_and_migrate(path);
  ASSERT_TRUE(opened) << opened.error().message;
  Connection& db = opened->connection;
  auto body = db.query("SELECT body_folded FROM content_revisions");
  // Folding lowers the case and strips the accents.
  EXPECT_EQ(std::get<std::string>((*body)[0][0]), "creme brulee");
  // "brule" is only part of the word "brulee", so the substring index has to find it; the word
  // index below is asked for a whole word.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM object_content_substrings WHERE object_content_substrings MATCH 'brule'"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM object_content_fts WHERE object_content_fts MATCH 'creme'"), 1);
}

TEST(ReadOnly, OpensOnlyTheCurrentSchemaAndRefusesWrites) {
  TempDir dir;
  std::string path = dir / "object-catalogue.sqlite";
  {
    auto opened = schema::open_and_migrate(path);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->connection.exec_batch("UPDATE catalogue_revisions SET revision=3 WHERE domain='names-event';"));
  }
  auto ro = readonly::open_read_only(path, false);
  ASSERT_TRUE(ro) << ro.error().message;
  EXPECT_FALSE(ro->connection.exec_batch("INSERT INTO tags VALUES(1,'x','y');"));
  auto revisions = readonly::names_revisions(*ro);
  ASSERT_TRUE(revisions);
  EXPECT_EQ(revisions->first, 3);
  // Only names-event was raised, to 3; the second number is still at its starting 0.
  EXPECT_EQ(revisions->second, 0);
  // An unknown domain reads as revision 0, not as an error.
  EXPECT_EQ(*readonly::read_revision(*ro, "no-such-domain"), 0);

  // A path that looks like URI parameters stays a path.
  std::string odd = dir / "odd?mode=rwc&x=1 #%.sqlite";
  {
    auto opened = schema::open_and_migrate(odd);
    ASSERT_TRUE(opened) << opened.error().message;
  }
  // The true asks for a frozen catalogue, which must have no WAL. It can succeed because the scope
  // above ended the writing connection first.
  auto odd_ro = readonly::open_read_only(odd, true);
  ASSERT_TRUE(odd_ro) << odd_ro.error().message;
  EXPECT_FALSE(odd_ro->connection.exec_batch("DELETE FROM tags;"));

  std::string old = dir / "old.sqlite";
  {
    Connection db = raw(old);
    // One version behind is enough for refusal: a read-only connection cannot migrate the file, so
    // it reports both numbers instead.
    ASSERT_TRUE(db.exec_batch("PRAGMA user_version=9;"));
  }
  auto refused = readonly::open_read_only(old, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Read-only catalogue requires schema10, found9; the owning app must migrate it");
  auto folder = readonly::open_read_only(dir.path(), false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Catalogue database is not a file");

  // The database is empty and has no schema, yet the error speaks of the WAL, so that check comes
  // before the version is read.
  dir.write("frozen.sqlite-wal", "x");
  dir.write("frozen.sqlite", "");
  auto frozen = readonly::open_read_only(dir / "frozen.sqlite", true);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().message, "Frozen catalogue must be a complete SQLite backup without a WAL");

  // The extension is replaced, not appended, and both files stay in the database's folder.
  EXPECT_EQ(names_path_for("/c/object-catalogue.sqlite"), "/c/object-catalogue.names");
  EXPECT_EQ(apps_path_for("/c/object-catalogue.sqlite"), "/c/object-catalogue.apps");
  auto stamp = readonly::file_stamp(path);
  ASSERT_TRUE(stamp);
  // A missing file has no stamp, so a caller has to test the result before using it.
  EXPECT_FALSE(readonly::file_stamp(dir / "missing"));
}

}  // namespace schema_test
}  // namespace
}  // namespace halvo::catalogue
