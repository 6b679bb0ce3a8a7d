/*
 * Checks that metadata lookups and edits stay tied to the file on disk. A temporary folder and a
 * migrated database are filled together, then one side is changed without the other. The lookup
 * tests compare what object_metadata and object_hit reply for links, tags, aliases and disabled
 * sources. The edit test keeps an earlier hit as the caller's view of the object and expects
 * edit_object_metadata to refuse it with a separate message for each kind of drift.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_query/tests/fixture.h"

namespace halvo::catalogue::retrieval {
namespace {
namespace metadata_test {

// A catalogue over a real folder: each object's revision and identity are its file's own.
struct Files {
  halvo::testing::TempDir dir;
  std::string root = dir / "root";
  std::string db_path = dir / "object-catalogue.sqlite";
  CatalogueDatabase db;
  Files() {
    ::mkdir(root.c_str(), 0700);
    db = std::move(*schema::open_and_migrate(db_path));
    (void)db.connection.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root});
  }
  // The file is written first because its identity, modification time and revision are read back
  // with lstat for the object row. The location and its link to source 1, the row the constructor
  // inserts, make the path reachable through an enabled source.
  std::string add(std::int64_t id, const std::string& name, const std::string& bytes = "hello") {
    std::string path = root + "/" + name;
    std::ofstream(path) << bytes;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    (void)db.connection.run("INSERT INTO objects VALUES(?1,1,?2,?3,0,?4,NULL,?5,0)",
                            {id, file_identity(st), name, std::int64_t{st.st_mtim.tv_sec}, file_revision(st)});
    (void)db.connection.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {id, path});
    (void)db.connection.run("INSERT INTO location_sources VALUES(?1,1)", {path});
    return path;
  }
};

TEST(ObjectMetadata, ResolvesThroughLinkedFoldersAndListsEverything) {
  Files f;
  std::string a = f.add(1, "a.md");
  f.add(2, "b.md");
  // The name t exists twice, as user tag 1 and suggested tag 2, while s is only suggested. Object
  // 1 therefore has three entries in its full metadata, but its hit shows t alone.
  ASSERT_TRUE(f.db.connection.exec_batch(
      "INSERT INTO tags(id,name,provenance) VALUES(1,'t','user'),(2,'t','suggested'),(3,'s','suggested');"
      "INSERT INTO object_tags VALUES(1,1),(1,2),(1,3);"
      "INSERT INTO metadata_errors VALUES(1,'front-matter','bad date');"
      "INSERT INTO relationships VALUES(1,2,'references_document','user');"));
  auto reply = object_metadata(f.db.connection, a);
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->objects.size(), 1u);
  const auto& m = reply->objects[0];
  EXPECT_EQ(m.name, "a.md");
  EXPECT_EQ(m.source_root, f.root);
  EXPECT_EQ(m.tags.size(), 3u);
  EXPECT_EQ(m.metadata_errors[0].message, "bad date");
  ASSERT_EQ(m.relationships.size(), 1u);
  EXPECT_EQ(m.relationships[0].path, f.root + "/b.md");
  EXPECT_EQ(object_hit(f.db.connection, 1, a)->tags, std::vector<std::string>{"t"});

  // A linked parent folder still leads to the indexed object, and the reply keeps the path as it
  // was asked for instead of the stored one.
  std::string linked = f.dir / "linked";
  ASSERT_EQ(::symlink(f.root.c_str(), linked.c_str()), 0);
  auto through = object_metadata(f.db.connection, linked + "/a.md");
  ASSERT_TRUE(through);
  ASSERT_EQ(through->objects.size(), 1u);
  EXPECT_EQ(through->objects[0].path, linked + "/a.md");
  EXPECT_EQ(through->objects[0].object_id, 1);
  // When the last component is itself a link, the target's object is not returned. The lookup
  // still succeeds, with an empty object list.
  std::string link_file = f.dir / "link.md";
  ASSERT_EQ(::symlink(a.c_str(), link_file.c_str()), 0);
  EXPECT_TRUE(object_metadata(f.db.connection, link_file)->objects.empty());

  ASSERT_TRUE(f.db.connection.run("UPDATE source_state SET enabled=0"));
  EXPECT_TRUE(object_metadata(f.db.connection, a)->objects.empty());
}

TEST(ObjectMetadata, ApplicationIdPrefersNonPathAliasesAndTheNameIsTheEntrysName) {
  Files f;
  std::string a = f.add(1, "x");
  // The path alias is inserted first and differs from the other only in its text and name, so
  // insertion order cannot explain why x.desktop is chosen. The shown name follows the same alias:
  // Xylophone, neither X nor the file's own name x.
  ASSERT_TRUE(f.db.connection.exec_batch(
      "INSERT INTO facets VALUES(1,'app');"
      "INSERT INTO app_aliases VALUES('/usr/share/applications/x.desktop',1,'X',1),('x.desktop',1,'Xylophone',1);"));
  EXPECT_EQ(object_hit(f.db.connection, 1, a)->application_id, "x.desktop");
  EXPECT_EQ(object_hit(f.db.connection, 1, a)->name, "Xylophone");
}

TEST(MetadataEdit, FreshnessChecks) {
  Files f;
  std::string a = f.add(1, "a.md");
  auto shown = object_hit(f.db.connection, 1, a);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(edit_object_metadata(f.db.connection, *shown));

  // UTIME_OMIT leaves the access time alone. Only the modification time moves, so the content and
  // inode stay as they were while the revision in the hit goes out of date.
  timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(edit_object_metadata(f.db.connection, *shown).error().message,
            "File changed before the metadata operation; refresh first");

  // Same size and time, another file: the identity differs.
  std::string other = f.dir / "other";
  // The replacement holds the same five bytes and receives the same modification time to the
  // nanosecond. Both files exist until the rename, so they cannot share an inode number.
  std::ofstream(other) << "hello";
  struct stat st {};
  ::lstat(a.c_str(), &st);
  timespec same[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::utimensat(AT_FDCWD, other.c_str(), same, 0);
  ASSERT_EQ(::rename(other.c_str(), a.c_str()), 0);
  // Storing the touched file's revision gets the edit past the earlier "File changed" refusal, so
  // that the identity comparison is what fails. The hit must be read again because the old one
  // still carries the previous revision.
  ASSERT_TRUE(f.db.connection.run("UPDATE objects SET revision=?1 WHERE id=1", {file_revision(st)}));
  auto reshown = object_hit(f.db.connection, 1, a);
  EXPECT_EQ(edit_object_metadata(f.db.connection, *reshown).error().message,
            "File identity changed before the metadata operation; refresh first");

  // Now the database moves on while the hit stays behind. The replaced file still has the wrong
  // identity, so this message also shows that the stored revision is compared before the file's
  // identity.
  ASSERT_TRUE(f.db.connection.run("UPDATE objects SET revision='reindexed' WHERE id=1"));
  EXPECT_EQ(edit_object_metadata(f.db.connection, *reshown).error().message,
            "Object changed; refresh its metadata before editing");
  // The revision mismatch is still present, yet the disabled source is what gets reported.
  ASSERT_TRUE(f.db.connection.run("UPDATE source_state SET enabled=0"));
  EXPECT_EQ(edit_object_metadata(f.db.connection, *reshown).error().message,
            "Object is no longer in an approved source");
}

}  // namespace metadata_test
}  // namespace
}  // namespace halvo::catalogue::retrieval
