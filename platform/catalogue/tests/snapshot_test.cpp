/*
 * Builds filename snapshots from a temporary catalogue database, opens them again, and checks
 * their rows, their stamp and the refusal of damaged files. Tests fill the database through
 * Fixture, build a file, then either read it back through open_names_snapshot or edit its raw
 * bytes. The raw edits rely on fixed header positions, held as little-endian 64-bit numbers: name
 * count at 24, checksum at 40, file length at 48 and flags at 56. An edit meant to reach a check
 * behind the checksum has to be followed by reseal, or the checksum error is reported first.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/views.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::snapshot {
namespace {
namespace snapshot_test {

using halvo::testing::TempDir;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// Decodes eight little-endian bytes, whatever the host's byte order: 01 7F followed by six zero
// bytes gives 0x7F01. The caller must ensure that o + 8 does not pass the end of b.
std::uint64_t u64_at(const std::string& b, std::size_t o) {
  std::uint64_t v = 0;
  // The unsigned char step matters: where char is signed, a byte such as 0xFF would otherwise
  // widen to a negative value and set all the higher bits of v.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(b[o + i])} << (8 * i);
  return v;
}
void set_u64(std::string& b, std::size_t o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[o + i] = static_cast<char>(v >> (8 * i));
}
// Call this after the last edit, with at least a full 64-byte header in b. The flags at 56 are
// handed to file_checksum, so they must already hold their final value. The sum is computed while
// offset 40 still holds the old one, so this works only if those eight bytes do not influence the
// result.
void reseal(std::string& b) { set_u64(b, 40, file_checksum(b, u64_at(b, 56))); }

// Folds success and failure into one string, so a test can compare either outcome with a single
// EXPECT_EQ and a mismatch prints the actual message.
std::string open_error(const std::string& path) {
  auto opened = open_names_snapshot(path);
  return opened ? std::string("opened") : opened.error().message;
}

// Member order matters: db_path is built from dir, and since members are destroyed in reverse, db
// goes away before the directory that holds its file.
struct Fixture {
  TempDir dir;
  std::string db_path = dir / "object-catalogue.sqlite";
  CatalogueDatabase db;
  Fixture() {
    auto opened = schema::open_and_migrate(db_path);
    EXPECT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  // Stores one object, its location and its coverage by source 1. Tests insert the source_state
  // row with id 1 beforehand, as coverage counts through an enabled source. The modification time
  // is id * 10, which the round trip relies on, and a null journal is stored as SQL NULL. A failed
  // ASSERT leaves this function alone; the calling test runs on.
  void add(std::int64_t id, const std::string& path, int is_dir = 0, const char* journal = nullptr) {
    SqlValue j = journal ? SqlValue{std::string(journal)} : SqlValue{};
    ASSERT_TRUE(db.connection.run("INSERT INTO objects VALUES(?1,1,?2,?3,?4,?5,?6,'r',0)",
                                  {id, "file:" + path, path, std::int64_t{is_dir}, id * 10, j}));
    ASSERT_TRUE(db.connection.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {id, path}));
    ASSERT_TRUE(db.connection.run("INSERT INTO location_sources VALUES(?1,1)", {path}));
  }
};

// With no locations the file is exactly the 64-byte header, yet it still has to open and return
// the generation given to the builder.
TEST(NamesSnapshot, EmptyCatalogueGivesHeaderOnly) {
  Fixture f;
  std::string out = f.dir / "object-catalogue.names";
  auto built = build_whole_names_snapshot(f.db, out, 7);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->locations, 0u);
  EXPECT_EQ(built->bytes, 64u);
  std::string bytes = read_all(out);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes.substr(0, 8), "HALVOIX4");
  EXPECT_EQ(u64_at(bytes, 56), 0x7F01u);
  auto opened = open_names_snapshot(out);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->generation(), 7u);
}

TEST(NamesSnapshot, RoundTripWithStampAndScopes) {
  Fixture f;
  ASSERT_TRUE(f.db.connection.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,'/home/u',1)"));
  ASSERT_TRUE(f.db.connection.run("UPDATE catalogue_revisions SET revision=4 WHERE domain='names-event'"));
  // Names that differ only in case, numbers of different length, a non-ASCII directory and a
  // sibling sharing the prefix "/home/u" each exercise a separate ordering or path rule below.
  f.add(1, "/home/u/Report", 0, "2024-03-05");
  f.add(2, "/home/u/report");
  f.add(3, "/home/u/docs/file10.txt");
  f.add(4, "/home/u/docs/file2.txt");
  f.add(5, "/home/u/docs", 1);
  f.add(6, "/home/u/Café/menu.md");
  f.add(7, "/home/u-x/other");
  std::string out = f.dir / "object-catalogue.names";
  auto built = build_whole_names_snapshot(f.db, out, 3);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->locations, 7u);
  EXPECT_EQ(built->names_event_revision, 4);
  auto snap = open_names_snapshot(out);
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->flags(), 0x7F01u);
  std::vector<std::string> names;
  for (std::uint64_t n = 0; n < snap->name_count(); ++n) names.emplace_back(snap->name(n));
  // Order ignores case at first and compares digit runs as numbers, so file2 precedes file10.
  // Report and report fold to the same text, and the tie puts the capital first, which makes index
  // 5 the one whose folded form differs from its name.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "file2.txt", "file10.txt", "menu.md", "other", "Report", "report"}));
  EXPECT_EQ(snap->folded_name(5), "report");
  std::set<std::string> paths;
  for (std::uint64_t r = 0; r < snap->location_count(); ++r) {
    auto row = snap->row(r);
    std::string dir = snap->directory_path(row.directory_index);
    // The root directory's path already ends in a slash, so adding another would give "//name" for
    // anything directly below it.
    paths.insert(dir + (dir.ends_with("/") ? "" : "/") + std::string(snap->name(row.name_index)));
    // The journal date is kept as a decimal number shifted left by one: 2024-03-05 becomes
    // 20240305, stored as 40480610. The freed lowest bit marks a directory, which the check for
    // object 5 reads.
    if (row.object_id == 1) { EXPECT_EQ(row.flags, 20240305u * 2); }
    if (row.object_id == 5) { EXPECT_EQ(row.flags & 1u, 1u); }
    EXPECT_EQ(row.modified_at, row.object_id * 10);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/home/u/Report", "/home/u/report", "/home/u/docs/file10.txt",
                                          "/home/u/docs/file2.txt", "/home/u/docs", "/home/u/Café/menu.md",
                                          "/home/u-x/other"}));
  // Directory 0 is the root, and the chain of parents ends there with kNoParent.
  EXPECT_EQ(snap->directory_component(0), "/");
  EXPECT_EQ(snap->directory_parent(0), kNoParent);

  char stamp[kDatabaseStampSize + 1];
  EXPECT_EQ(::lgetxattr(out.c_str(), kStampAttribute, stamp, sizeof stamp), static_cast<ssize_t>(kDatabaseStampSize));
  // The attribute is raw bytes without a terminator, so the length is passed explicitly. The
  // comparison holds because nothing has written to the database since the build.
  EXPECT_EQ(std::string(stamp, kDatabaseStampSize), *database_stamp(f.db_path));

  // A scoped copy holds the scope and below, never a sibling, and carries no stamp.
  std::string follower = f.dir / "followers/copy.names";
  // The second scope lies inside the first. The result is docs itself, file10.txt and file2.txt,
  // so 3 rows: the overlap must not count file2.txt twice.
  auto scoped = build_names_snapshot(f.db, follower, 1, std::vector<std::string>{"/home/u/docs", "/home/u/docs/file2.txt"});
  ASSERT_TRUE(scoped) << scoped.error().message;
  EXPECT_EQ(scoped->locations, 3u);
  EXPECT_LT(::lgetxattr(follower.c_str(), kStampAttribute, stamp, sizeof stamp), 0);
  auto everything = build_names_snapshot(f.db, follower, 1, std::vector<std::string>{"/"});
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->locations, 7u);
  // An empty scope list selects nothing. It differs from an absent one, which selects the whole
  // catalogue, as the next test shows with std::nullopt.
  auto none = build_names_snapshot(f.db, follower, 1, std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->locations, 0u);
}

// The builder merges two path-ordered scans instead of running the per-location subqueries;
// every row must still carry what the reference statement chooses.
TEST(NamesSnapshot, RowsMatchTheReferenceStatement) {
  Fixture f;
  auto& c = f.db.connection;
  // The four sources cover different choices. Source 2 has names enabled and so beats source 1
  // under /h/a; source 3 is disabled and can never be chosen; source 4 ties with source 1 on
  // names_enabled and loses by its higher id.
  ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,'/h',0)"));
  ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled) VALUES(2,'/h/a',1)"));
  ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled,enabled) VALUES(3,'/h/b',1,0)"));
  ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled) VALUES(4,'/h/c',0)"));
  // The remainder picks the folder: 0 gives a, 1 gives b and 2 gives c, so object 4 becomes
  // /h/b/n4 and object 9 becomes /h/a/n9.
  for (std::int64_t id = 1; id <= 40; ++id) f.add(id, "/h/" + std::string(1, "abc"[id % 3]) + "/n" + std::to_string(id));
  ASSERT_TRUE(c.run("INSERT INTO location_sources SELECT path,2 FROM locations WHERE path LIKE '/h/a/%'"));
  ASSERT_TRUE(c.run("INSERT INTO location_sources SELECT path,3 FROM locations WHERE path LIKE '/h/b/%'"));
  ASSERT_TRUE(c.run("INSERT INTO location_sources SELECT path,4 FROM locations WHERE path LIKE '/h/c/n1%'"));
  // Only a disabled source covers these, so they are left out.
  ASSERT_TRUE(c.run("DELETE FROM location_sources WHERE source_id=1 AND path IN ('/h/b/n4','/h/b/n7')"));
  ASSERT_TRUE(c.run("UPDATE locations SET active=0 WHERE object_id=9"));
  ASSERT_TRUE(c.run("UPDATE objects SET deleted=1 WHERE id=12"));
  ASSERT_TRUE(c.run("INSERT INTO facets VALUES(5,'app'),(6,'doc')"));
  // Object 3 in /h/a is covered by sources 1 and 2 and yields 2, as names_enabled sorts first.
  // Object 1 in /h/b is covered by 1 and 3 and yields 1, as source 3 is disabled.
  auto reference = c.query(
      "SELECT o.id,(SELECT ls.source_id FROM location_sources ls JOIN source_state s ON s.id=ls.source_id WHERE "
      "ls.path=l.path AND s.enabled=1 ORDER BY s.names_enabled DESC,ls.source_id LIMIT 1),EXISTS(SELECT 1 FROM "
      "facets f WHERE f.object_id=o.id AND f.facet='app') FROM locations l JOIN objects o ON o.id=l.object_id WHERE "
      "l.active=1 AND o.deleted=0 AND EXISTS(SELECT 1 FROM location_sources ls JOIN source_state s ON "
      "s.id=ls.source_id WHERE ls.path=l.path AND s.enabled=1)");
  ASSERT_TRUE(reference);
  std::set<std::vector<std::int64_t>> expected;
  for (auto& r : *reference)
    expected.insert({std::get<std::int64_t>(r[0]), std::get<std::int64_t>(r[1]), std::get<std::int64_t>(r[2])});
  // Of 40 objects, 4 and 7 lose their enabled source, 9 is inactive and 12 is deleted, leaving 36.
  // Fixing the number guards against a reference query that matches nothing.
  ASSERT_EQ(expected.size(), 36u);
  // The absent scope and the list must give the same rows. The list is unsorted and names /h/a
  // twice, so the builder cannot depend on the caller for order or uniqueness.
  for (auto scope : {std::optional<std::vector<std::string>>{}, std::optional<std::vector<std::string>>{{"/h/c", "/h/a", "/h/b", "/h/a"}}}) {
    std::string out = f.dir / "rows.names";
    auto built = build_names_snapshot(f.db, out, 1, scope);
    ASSERT_TRUE(built) << built.error().message;
    auto snap = open_names_snapshot(out);
    ASSERT_TRUE(snap) << snap.error().message;
    std::set<std::vector<std::int64_t>> got;
    for (std::uint64_t r = 0; r < snap->location_count(); ++r) {
      auto row = snap->row(r);
      // The top flag bit stands for the 'app' facet: object 5 has it, while object 6, with 'doc',
      // does not.
      got.insert({row.object_id, row.source_id, (row.flags & 0x80000000u) ? 1 : 0});
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(NamesSnapshot, CorruptFilesAreRefused) {
  Fixture f;
  ASSERT_TRUE(f.db.connection.run("INSERT INTO source_state(id,root) VALUES(1,'/r')"));
  // With 70 distinct names the file needs two blocks of 64, which the index offset computed below
  // takes into account.
  for (int i = 1; i <= 70; ++i) f.add(i, "/r/d" + std::to_string(i % 3) + "/name" + std::to_string(i) + ".txt");
  std::string good_path = f.dir / "good.names";
  ASSERT_TRUE(build_whole_names_snapshot(f.db, good_path, 1));
  const std::string good = read_all(good_path);
  ASSERT_EQ(open_error(good_path), "opened");
  std::string path = f.dir / "bad.names";

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  // Cases without reseal must fail at the checksum or before it. The resealed ones carry a valid
  // sum and so reach the structural checks: the extra byte leaves the length field at the old
  // size, and a name count of 2^60 times 32 bytes per record no longer fits in 64 bits.
  std::vector<Case> cases = {
      {"short", [](std::string& b) { b.resize(63); }, "Corrupt filename snapshot header"},
      {"magic", [](std::string& b) { b[0] = 'X'; }, "Corrupt filename snapshot header"},
      {"body byte", [](std::string& b) { b[b.size() - 1] ^= 1; }, "Corrupt filename snapshot checksum"},
      {"checksum upper half", [](std::string& b) { b[45] = 1; }, "Corrupt filename snapshot checksum"},
      {"flags", [](std::string& b) { set_u64(b, 56, 0x3); }, "Unsupported filename checksum version"},
      {"extra byte", [](std::string& b) { b.push_back('x'); set_u64(b, 48, b.size() - 1); reseal(b); },
       "Corrupt filename snapshot size"},
      {"name count", [](std::string& b) { set_u64(b, 24, 1ull << 60); reseal(b); }, "Snapshot overflow"},
      {"name-row index", [](std::string& b) {
         // Skips the 64-byte header, 70 rows of 48 bytes and two blocks of 800 bytes: 64 + 3360 +
         // 1600 = 5024, the first index entry.
         std::size_t index = 64 + 48 * 70 + 800 * 2;
         // Entries are four bytes wide while the helpers work on eight, so the OR sets just the
         // first entry to 0xFFFFFFFF, far above the 70 rows, and keeps its neighbour.
         set_u64(b, index, u64_at(b, index) | 0xFFFFFFFFull); reseal(b); },
       "Corrupt filename name-row index"},
  };
  for (auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    write_all(path, bytes);
    EXPECT_EQ(open_error(path), c.message) << c.what;
  }
  // The legacy word checksum is still read.
  std::string legacy(64, '\0');
  // Flags stay zero, which selects the older checksum, and the length field states the 64 bytes
  // that are the whole file.
  std::memcpy(legacy.data(), "HALVOIX4", 8);
  set_u64(legacy, 48, 64);
  set_u64(legacy, 40, file_checksum(legacy, 0));
  write_all(path, legacy);
  EXPECT_EQ(open_error(path), "opened");
}

TEST(NamesSnapshot, LargeSnapshotsVerifyOnTwoThreads) {
  Fixture f;
  ASSERT_TRUE(f.db.connection.run("INSERT INTO source_state(id,root) VALUES(1,'/r')"));
  // One transaction around all the inserts spares SQLite a separate commit for each of the 198000
  // statements.
  ASSERT_TRUE(f.db.connection.exec_batch("BEGIN"));
  auto object = Statement::prepare(f.db.connection, "INSERT INTO objects VALUES(?1,1,'f',?2,0,0,NULL,'r',0)");
  auto location = Statement::prepare(f.db.connection, "INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)");
  auto covered = Statement::prepare(f.db.connection, "INSERT INTO location_sources VALUES(?1,1)");
  constexpr std::int64_t kNames = 66000;
  for (std::int64_t i = 1; i <= kNames; ++i) {
    std::string path = "/r/d" + std::to_string(i % 50) + "/n" + std::to_string(i);
    ASSERT_TRUE(object->execute({i, path}));
    ASSERT_TRUE(location->execute({i, path}));
    ASSERT_TRUE(covered->execute({path}));
  }
  ASSERT_TRUE(f.db.connection.exec_batch("COMMIT"));
  std::string out = f.dir / "large.names";
  auto built = build_whole_names_snapshot(f.db, out, 1);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->locations, static_cast<std::uint64_t>(kNames));
  auto snap = open_names_snapshot(out);
  ASSERT_TRUE(snap) << snap.error().message;
  // The number i is part of each file name, so no two locations share a name and the name count
  // equals the location count.
  EXPECT_EQ(snap->name_count(), static_cast<std::uint64_t>(kNames));
  // Damage a name record in the upper half (its folded length): the worker's half reports it.
  std::string bytes = read_all(out);
  std::uint64_t names_start = bytes.size();
  {
    // Find the name records from the layout: header, rows, pair table, name-row index, blocks.
    std::uint64_t blocks = (kNames + 63) / 64;
    // For 66000 names there are 1032 blocks, so the name records start at 4389760. This sum has to
    // follow any change to the file layout, or the damage below lands elsewhere.
    names_start = 64 + 48 * kNames + 800 * blocks + 4 * kNames + 128 * blocks;
  }
  std::size_t record = names_start + 32 * (kNames - 10);
  bytes[record + 20] = static_cast<char>(0xFF);
  bytes[record + 21] = static_cast<char>(0xFF);
  // Without a fresh checksum the file would be refused before the string checks run on either
  // half.
  reseal(bytes);
  write_all(out, bytes);
  EXPECT_EQ(open_error(out), "Corrupt snapshot strings or UTF-8 boundaries");
}

TEST(NamesSnapshot, ReadersAcceptOnlyAMatchingStampedSnapshot) {
  Fixture f;
  // The snapshot must sit at this derived path, because open_stamped_names_snapshot receives just
  // the database path and finds the file from it.
  std::string names = names_path_for(f.db_path);
  ASSERT_TRUE(build_whole_names_snapshot(f.db, names, 1));
  auto stamp = readonly::file_stamp(names);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(readonly::open_stamped_names_snapshot(f.db_path, stamp));
  // A missing stamp is refused even though the file on disk is the one accepted a line earlier.
  EXPECT_FALSE(readonly::open_stamped_names_snapshot(f.db_path, std::nullopt));

  auto ro = readonly::open_read_only(f.db_path, false);
  ASSERT_TRUE(ro) << ro.error().message;
  readonly::CatalogueView view{.database_path = f.db_path, .reader_directory = f.dir.path(), .names_stamp = stamp};
  EXPECT_FALSE(*readonly::is_stale(view, *ro, 0, 0));
  EXPECT_TRUE(*readonly::is_stale(view, *ro, 1, 0));
  // Without a reader directory, the value 1 that made the view stale just before no longer counts.
  view.reader_directory.reset();
  EXPECT_FALSE(*readonly::is_stale(view, *ro, 1, 0));

  // A write after the build: the stamp no longer matches, and the view sees pending work.
  ASSERT_TRUE(f.db.connection.run("INSERT INTO dirty_locations(path) VALUES('/x')"));
  EXPECT_FALSE(readonly::open_stamped_names_snapshot(f.db_path, stamp));
  // Puts the view back to the state that was fresh with 0 and 0, so the inserted dirty location is
  // the one thing left that can make it stale.
  view.reader_directory = f.dir.path();
  EXPECT_TRUE(*readonly::is_stale(view, *ro, 0, 0));

  // A missing apps file is not an error: the call succeeds and holds an empty result, hence the
  // two separate checks.
  auto apps = readonly::open_apps_snapshot(*ro, f.dir / "missing.apps");
  ASSERT_TRUE(apps);
  EXPECT_FALSE(*apps);
}

}  // namespace snapshot_test
}  // namespace
}  // namespace halvo::catalogue::snapshot
