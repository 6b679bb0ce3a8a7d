// Quicklinks import and export against real files: Tinycast databases built with Debian's
// sqlite3, JSON files at the size bound, a FIFO and a folder, the merge's refusals, and exports
// published next to an existing file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/user_catalogues/quicklinks_export.h"
#include "platform/user_catalogues/quicklinks_import.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace halvo::user_catalogues {
namespace {
namespace quicklinks_transfer_test {

using records::Quicklink;

// Gives each test its own temporary folder, since the test framework builds a fresh fixture per
// test; file names such as links.db therefore cannot clash between tests.
class QuicklinksTransfer : public ::testing::Test {
 protected:
  // A database made by the sqlite3 program from `sql`.
  std::string database(const std::string& name, const std::string& sql) {
    // The program is run by its absolute path, so building a database does not depend on PATH,
    // which one test below replaces.
    const std::string path = dir / name;
    auto run = halvo::testing::run_program("/usr/bin/sqlite3", {.args = {path, sql}});
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return path;
  }
  static std::string tinycast_table() {
    return "CREATE TABLE quicklinks(id TEXT, name TEXT, link TEXT, open_with TEXT, in_root_search INTEGER, "
           "pinned_at INTEGER, created_at INTEGER);";
  }
  // Builds a quicklink that should pass on its own: a random id keeps the merge from skipping it
  // as known, and the valid date leaves a test to break just the field it is about.
  static Quicklink link(std::string name, std::string target) {
    Quicklink q;
    q.id = *Uuid::random_v4();
    q.name = std::move(name);
    q.link = std::move(target);
    q.created_at = "2026-01-02T03:04:05Z";
    return q;
  }
  halvo::testing::TempDir dir;
};

// The three rows cover the NULL and empty forms of the optional columns. Row One has an empty
// open_with, which must read as no value, and row Three a NULL one with the same result. Times are
// seconds since 1970: 86400 becomes 1970-01-02T00:00:00Z and 60 becomes 1970-01-01T00:01:00Z.
TEST_F(QuicklinksTransfer, TinycastRowsImportWithTheirFlagsAndDefaults) {
  const std::string path = database(
      "tinycast.db", tinycast_table() +
                         "INSERT INTO quicklinks VALUES('67e55044-10b1-426f-9247-bb680e5fe0c8','One','https://one','',1,NULL,0);"
                         "INSERT INTO quicklinks VALUES(NULL,'Two','https://two','org.gnome.Nautilus.desktop',0,86400,NULL);"
                         "INSERT INTO quicklinks VALUES(NULL,'Three','https://three',NULL,NULL,NULL,60);");
  auto links = read_quicklinks_import(path);
  ASSERT_TRUE(links) << links.error().message;
  ASSERT_EQ(links->size(), 3u);
  struct Row {
    std::string name;
    bool in_root;
    std::optional<std::string> open_with;
    std::optional<std::string> pinned;
  };
  // A NULL in_root_search, as in row Three, counts as false and not as shown.
  const std::vector<Row> expected = {{"One", true, std::nullopt, std::nullopt},
                                     {"Two", false, "org.gnome.Nautilus.desktop", "1970-01-02T00:00:00Z"},
                                     {"Three", false, std::nullopt, std::nullopt}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ((*links)[i].name, expected[i].name);
    EXPECT_EQ((*links)[i].shows_in_root_search, expected[i].in_root);
    EXPECT_EQ((*links)[i].open_with_bundle_id, expected[i].open_with);
    EXPECT_EQ((*links)[i].pinned_at, expected[i].pinned);
  }
  EXPECT_EQ((*links)[0].id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ((*links)[0].created_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ((*links)[2].created_at, "1970-01-01T00:01:00Z");
  EXPECT_NE((*links)[1].created_at.substr(0, 4), "1970");  // a missing creation time is now
  // A row whose id is NULL still gets a real id, because the merge tells known links apart by id.
  EXPECT_FALSE((*links)[1].id.is_nil());
}

// Each case is a database whose schema or rows the import must refuse with an exact sentence. The
// case that never ends waits out the full default deadline, so this test takes about ten seconds.
TEST_F(QuicklinksTransfer, ADatabaseRunsNothingItDefines) {
  // The edit() command in the first case would create this file, so its absence at the end shows
  // that the command never ran.
  const std::string marker = dir / "marker";
  struct Case {
    const char* name;
    std::string sql;
    std::string_view sentence;
  };
  // A missing table and an empty one give different sentences, so a user can tell a wrong file
  // from one with nothing in it.
  const std::vector<Case> cases = {
      // The sqlite3 shell's edit() would run this; in its safe mode the shell refuses it.
      {"a view calling edit()",
       "CREATE TABLE t(x); CREATE VIEW quicklinks AS SELECT edit('a','touch " + marker +
           "; true') AS id, 'n' AS name, 'l' AS link, NULL AS open_with, 1 AS in_root_search, NULL AS pinned_at, "
           "NULL AS created_at;",
       kNoQuicklinksTable},
      // A view that never finishes would hold the import for good: the read ends at its deadline.
      {"a view that never ends",
       "CREATE VIEW quicklinks AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT NULL AS id, "
       "'x' AS name, 'y' AS link, NULL AS open_with, 1 AS in_root_search, NULL AS pinned_at, NULL AS created_at FROM n "
       "WHERE i < 0;",
       "Could not read the quicklinks database: the read did not finish within 10000 ms"},
      {"no quicklinks table", "CREATE TABLE other(x);", kNoQuicklinksTable},
      {"an empty table", tinycast_table(), kNoQuicklinks},
      {"a row without a name", tinycast_table() + "INSERT INTO quicklinks VALUES(NULL,NULL,'https://x',NULL,1,NULL,NULL);",
       "Invalid quicklinks database record: missing field `name`"},
  };
  // Numbers the files, giving case0.sqlite, case1.sqlite and so on; in a shared file a second
  // CREATE of quicklinks would fail.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit() view is made by the shell, whose own edit() must not run while it is created.
    const std::string path = database("case" + std::to_string(n++) + ".sqlite", c.sql);
    auto links = read_quicklinks_import(path);
    ASSERT_FALSE(links);
    EXPECT_EQ(links.error().message, c.sentence);
  }
  // Checked after the loop, so it covers both making the view and reading it.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The database is read by the sqlite3 program found on the search path.
TEST_F(QuicklinksTransfer, WithoutSqlite3TheImportSaysWhatItNeeds) {
  // The table is valid, so the missing program is the one thing that can make this read fail.
  const std::string path = database("links.db", tinycast_table());
  // From here PATH names a folder that holds just links.db, so a search for sqlite3 finds nothing.
  halvo::testing::ScopedEnv no_programs("PATH", dir.path());
  auto links = read_tinycast_quicklinks(path);
  ASSERT_FALSE(links);
  // Only the start is compared, because the detail after the colon comes from the failed launch.
  EXPECT_TRUE(links.error().message.starts_with("The read-only SQLite importer needs sqlite3: ")) << links.error().message;
}

// Calls the reader directly in order to pass its own deadline, which the general import call above
// does not take.
TEST_F(QuicklinksTransfer, AQueryPastItsDeadlineEndsTheRead) {
  // The recursive query inserts rows 1 to 200000, enough work that the read cannot be over at
  // once.
  const std::string path = database(
      "big.sqlite3", tinycast_table() +
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 200000) "
                         "INSERT INTO quicklinks SELECT NULL, 'name'||i, 'https://x/'||i, NULL, 1, NULL, 0 FROM n;");
  // With a deadline of 0 ms the result does not hang on the speed of the machine, and the message
  // must repeat the deadline that was passed in.
  auto links = read_tinycast_quicklinks(path, std::chrono::milliseconds(0));
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().message, "Could not read the quicklinks database: the read did not finish within 0 ms");
}

TEST_F(QuicklinksTransfer, JsonImportsAreBoundedAndOnlyRegularFilesAreRead) {
  const std::string document = R"({"version":1,"quicklinks":[{"name":"A","link":"https://a"}]})";
  // Trailing spaces are legal JSON whitespace, so the file grows to an exact size while its
  // content stays one quicklink. The size must not be below the document's own length, or the
  // unsigned subtraction wraps.
  const auto padded = [&](std::size_t size) { return document + std::string(size - document.size(), ' '); };
  // The bound is inclusive: a file of exactly kMaxImportBytes is read, and one byte more is
  // refused.
  auto exact = read_quicklinks_import(dir.write("exact.json", padded(kMaxImportBytes)));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), 1u);
  auto over = read_quicklinks_import(dir.write("over.json", padded(kMaxImportBytes + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kImportTooLarge);
  // Upper-case "DB" is not a database name: the file is read as JSON.
  auto upper = read_quicklinks_import(dir.write("links.DB", document));
  ASSERT_TRUE(upper) << upper.error().message;

  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. An
  // import that opened it that way would hang this test instead of failing it.
  const std::string fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.json");
  for (const std::string& path : {fifo, dir / "folder.json"}) {
    auto refused = read_quicklinks_import(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNotRegularFile);
  }
}

// Covers the merge's three outcomes: a clash refuses the whole import, a known id is skipped, and
// what is left is added after the saved links.
TEST_F(QuicklinksTransfer, AMergeIsAllOrNothingAndSkipsKnownIds) {
  const std::vector<Quicklink> current = {link("Docs", "https://docs"), link("Mail", "https://mail")};
  // The first two links are good, but "docs" equals the saved "Docs" apart from case, so the call
  // returns an error and no partial list.
  std::vector<Quicklink> imported = {link("One", "https://one"), link("Two", "https://two"), link("docs", "https://other")};
  auto clash = merge_quicklinks(current, imported);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, kNameExists);

  struct Case {
    const char* name;
    Quicklink bad;
    std::string_view sentence;
  };
  // The length 3 is passed explicitly; without it the string would end at the NUL and hold just
  // "a".
  Quicklink null_name = link(std::string("a\0b", 3), "https://nul");
  Quicklink bad_date = link("Dated", "https://date");
  bad_date.created_at = "yesterday";
  // Each entry breaks one rule and is otherwise valid, so the sentence that comes back shows which
  // check refused it.
  const std::vector<Case> cases = {
      {"same link", link("Other", "https://mail"), kLinkExists},
      {"blank name", link("  ", "https://blank"), kNameEmpty},
      {"blank link", link("Blank", " "), kLinkEmpty},
      {"NUL", null_name, kNullCharacters},
      {"date", bad_date, kBadDates},
      {"earlier in the same import", link("ONE", "https://uno"), kNameExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad link follows a good "One", which also lets the last case clash: "ONE" matches no
    // saved name, only the entry imported just before it.
    auto merged = merge_quicklinks(current, {link("One", "https://one"), c.bad});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message, c.sentence);
  }

  // Known ids, in the saved list or earlier in the import, are skipped without a word.
  imported = {current[0], link("New", "https://new")};
  // The same link with the same id a second time. Its name and link would clash with the first
  // copy, so this passes only if the id is looked at before them.
  imported.push_back(imported[1]);
  auto merged = merge_quicklinks(current, imported);
  ASSERT_TRUE(merged) << merged.error().message;
  // Two saved links plus one new: the copy of "Docs" and the second "New" add nothing, and "New"
  // lands at index 2 behind the saved ones.
  ASSERT_EQ(merged->size(), 3u);
  EXPECT_EQ((*merged)[2].name, "New");
}

// Publishes twice to one name. The first call creates the file, and the second must fail and leave
// the bytes of the first in place.
TEST_F(QuicklinksTransfer, AnExportNeverReplacesAFileAndLeavesNoStagingFile) {
  const std::string target = dir / "quicklinks.json";
  ASSERT_TRUE(publish_export(target, "first"));
  struct stat info{};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, leaving read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto second = publish_export(target, "second");
  ASSERT_FALSE(second);
  // 17 is EEXIST on Linux; the sentence is compared whole, so the system's text and number are
  // part of what users see.
  EXPECT_EQ(second.error().message, "Could not publish export (choose a new filename): File exists (os error 17)");
  std::ifstream in(target);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "first");
  // The folder has now seen one successful and one refused export, so both paths must have removed
  // their staging file.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(kStagingPrefix)) << entry.path();
  // A bare file name has no folder part, so it is refused and not written to the working
  // directory.
  auto nowhere = publish_export("quicklinks.json", "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message, kChooseExportFolder);
}

}  // namespace quicklinks_transfer_test
}  // namespace
}  // namespace halvo::user_catalogues
