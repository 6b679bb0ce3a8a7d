/*
 * Crawls real folder trees into a real catalogue database and compares the rows that count as
 * active with what the file system lists. Most tests follow one cycle: register a source, build
 * files, crawl, change the tree, crawl again and compare. Others feed single observed paths, name
 * events or replay rows through the same connection, where the earlier crawl supplies the rows
 * that those steps work on. A shared generation counter decides whether work is still current:
 * requests carry generation 1, and a test that raises the counter makes them superseded.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/names_events.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::service {
namespace {
namespace crawl_test {

using halvo::testing::TempDir;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step looks at it. Writing to an existing path truncates that file and keeps its inode; a
// test that needs a new identity must remove the path first.
void touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// The crawled tree and the database sit in sibling folders, so a crawl of `root` does not meet the
// database's own files. No source is registered here: each test adds those it needs before
// crawling.
struct Fixture {
  TempDir dir;
  std::string root = dir / "home";
  std::string db_path = dir / "db/object-catalogue.sqlite";
  CatalogueDatabase db;
  // Starts equal to the generation that crawl() puts in its requests. Storing another number makes
  // the next crawl count as superseded.
  std::atomic<std::uint64_t> generation{1};
  Fixture() {
    fs::create_directories(root);
    auto opened = schema::open_and_migrate(db_path);
    EXPECT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  void add_source(std::int64_t id, const std::string& source_root) {
    ASSERT_TRUE(db.connection.run("INSERT INTO source_state(id,root,names_enabled) VALUES(?1,?2,1)", {id, source_root}));
  }
  // The result has two layers. An error means that the crawl stopped; a success holding text means
  // that it finished but left something out, and the text is the failure summary; a success
  // holding none means that there was nothing to report. Asserting only the outer layer therefore
  // accepts partial failures.
  Result<std::optional<std::string>> crawl(std::vector<std::string> roots, bool report = true,
                                           Configuration configuration = {}) {
    WriterContext context{db.connection, db_path, std::nullopt};
    CrawlRequest request{.configuration = configuration,
                         .roots = std::move(roots),
                         .generation = 1,
                         .current_generation = &generation,
                         .report_failures = report,
                         .sample = [] { return throttle::IndexingPressure{}; }};
    return crawl_sources(context, request);
  }
  // Asks for an active location and an object that is not deleted. A path retired in only one of
  // the two tables is therefore missing here, and shows up as a difference from the listing.
  std::set<std::string> active() {
    std::set<std::string> paths;
    auto rows = db.connection.query(
        "SELECT l.path FROM locations l JOIN objects o ON o.id=l.object_id WHERE l.active=1 AND o.deleted=0");
    for (auto& r : *rows) paths.insert(std::get<std::string>(r[0]));
    return paths;
  }
  // Answers -1 when the path has no active location, so the id of a removed file must be read
  // before the crawl that retires it.
  std::int64_t object_at(const std::string& path) {
    return db.connection.query_int("SELECT object_id FROM locations WHERE path=?1 AND active=1", {path})->value_or(-1);
  }
};

// What `find root` lists, links not followed.
std::set<std::string> find_listing(const std::string& root) {
  // The iterator yields what lies below the root but not the root itself, which the crawl does
  // record, so it is added by hand. By default the iterator lists links to folders without
  // entering them, as the crawl does.
  std::set<std::string> paths{root};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.insert(it->path().string());
  return paths;
}

TEST(Crawl, RecordsTheTreeAndRetiresWhatWentAway) {
  Fixture f;
  f.add_source(1, f.root);
  fs::create_directories(f.root + "/docs/deep");
  touch(f.root + "/docs/Plan 10.md");
  touch(f.root + "/docs/deep/a.txt");
  touch(f.root + "/notes.pdf");
  fs::create_directory(f.dir / "elsewhere");
  touch(f.dir / "elsewhere/secret");
  fs::create_directory_symlink(f.dir / "elsewhere", f.root + "/linked");  // recorded, never entered
  ASSERT_TRUE(f.crawl({f.root}));
  EXPECT_EQ(f.active(), find_listing(f.root));
  // The link points at a folder, yet its object is not a directory: the link itself is recorded,
  // not its target.
  EXPECT_EQ(f.db.connection.query_int("SELECT is_directory FROM objects o JOIN locations l ON l.object_id=o.id WHERE "
                                      "l.path=?1", {f.root + "/linked"})->value_or(-1), 0);
  // The three are Plan 10.md, a.txt and notes.pdf. The file behind the link would have no row at
  // all, as the link is not entered.
  EXPECT_EQ(f.db.connection.query_int("SELECT count(*) FROM facets WHERE facet='document'")->value_or(0), 3);

  // A move keeps its object; a removal retires location and object.
  std::int64_t moved = f.object_at(f.root + "/docs/deep/a.txt");
  // A rename within one file system keeps the inode, by which the next crawl recognises the object
  // under its new path.
  fs::rename(f.root + "/docs/deep/a.txt", f.root + "/b.txt");
  fs::remove(f.root + "/notes.pdf");
  std::int64_t removed = f.object_at(f.root + "/notes.pdf");
  ASSERT_TRUE(f.crawl({f.root}));
  EXPECT_EQ(f.active(), find_listing(f.root));
  EXPECT_EQ(f.object_at(f.root + "/b.txt"), moved);
  EXPECT_EQ(f.db.connection.query_int("SELECT deleted FROM objects WHERE id=?1", {removed})->value_or(-1), 1);

  // A hard link replaced by a different file: the other path moves to a copy of the object.
  touch(f.root + "/one");
  fs::create_hard_link(f.root + "/one", f.root + "/two");
  ASSERT_TRUE(f.crawl({f.root}));
  std::int64_t shared = f.object_at(f.root + "/one");
  EXPECT_EQ(f.object_at(f.root + "/two"), shared);
  // The second name keeps the old inode in use, so the new file at the first path is certain to
  // get a different one. That makes this a true replacement rather than a possible reuse of the
  // same number.
  fs::remove(f.root + "/one");
  touch(f.root + "/one", "new file");
  WriterContext context{f.db.connection, f.db_path, std::nullopt};
  ASSERT_TRUE(observe_path(context, 1, f.root + "/one", 7));
  // The object stays with the path that was observed, although its file is new; the path that
  // still has the old file is the one given another object.
  EXPECT_EQ(f.object_at(f.root + "/one"), shared);
  EXPECT_NE(f.object_at(f.root + "/two"), shared);
}

// Every write transaction of a crawl is short: it records at most 64 paths before it commits,
// so the event path and foreground work wait at most one small batch.
TEST(Crawl, EachBatchRecordsAtMostSixtyFourPaths) {
  Fixture f;
  f.add_source(1, f.root);
  for (int d = 0; d < 3; ++d) {
    const std::string folder = fmt::format("{}/folder-{}", f.root, d);
    fs::create_directory(folder);
    for (int i = 0; i < 150; ++i) touch(fmt::format("{}/file-{:03}.txt", folder, i));
  }
  // `open` counts location rows inserted since the last commit, `largest` keeps the highest such
  // count, and `commits` counts the transactions that inserted at least one location.
  struct Counts {
    std::size_t open = 0, largest = 0, commits = 0;
  } counts;
  // SQLite calls this for each inserted, updated or deleted row, so the operation and table are
  // both tested. The hooks are plain C callbacks without captures and reach the counters through
  // the pointer argument.
  sqlite3_update_hook(
      f.db.connection.handle(),
      [](void* arg, int op, const char*, const char* table, sqlite3_int64) {
        auto* c = static_cast<Counts*>(arg);
        if (op == SQLITE_INSERT && std::string_view(table) == "locations") c->largest = std::max(c->largest, ++c->open);
      },
      &counts);
  sqlite3_commit_hook(
      f.db.connection.handle(),
      [](void* arg) {
        auto* c = static_cast<Counts*>(arg);
        // A commit without new locations is not counted; otherwise bookkeeping transactions could
        // satisfy the lower bound checked below.
        if (c->open != 0) ++c->commits;
        c->open = 0;
        // Zero lets the commit proceed; any other value would make SQLite roll it back.
        return 0;
      },
      &counts);
  auto crawled = f.crawl({f.root});
  // Both hooks hold a pointer to `counts`, which is destroyed before the fixture's connection, so
  // they are taken off as soon as the crawl returns and before an assertion can leave the test.
  sqlite3_update_hook(f.db.connection.handle(), nullptr, nullptr);
  sqlite3_commit_hook(f.db.connection.handle(), nullptr, nullptr);
  ASSERT_TRUE(crawled) << crawled.error().message;
  EXPECT_EQ(f.active(), find_listing(f.root));
  EXPECT_LE(counts.largest, 64u);
  // One root, three folders and 450 files make 454 locations. Rounded up, 454 / 64 is 8, the
  // fewest transactions that can hold them at 64 each.
  EXPECT_GE(counts.commits, (1u + 3u + 450u + 63u) / 64u);
}

// A root that lost half of its 20,000 files: the retirement is one large statement, whose
// journal of original pages outgrows memory; the build still succeeds and retires exactly them.
TEST(Crawl, HalfOfALargeRootDeletedIsRetiredInOneBuild) {
  Fixture f;
  f.add_source(1, f.root);
  constexpr int kFolders = 40, kFilesPerFolder = 500;
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = fmt::format("{}/folder-{:02}", f.root, d);
    fs::create_directory(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) touch(fmt::format("{}/file-{:04}.txt", folder, i));
  }
  ASSERT_TRUE(f.crawl({f.root}));
  // The root, 40 folders and 20,000 files come to 20,041 paths. Checking this first ensures that
  // the second crawl really has the large set to retire.
  ASSERT_EQ(f.active().size(), 1u + kFolders + kFolders * kFilesPerFolder);
  for (int d = 0; d < kFolders; ++d)
    for (int i = 0; i < kFilesPerFolder; i += 2) fs::remove(fmt::format("{}/folder-{:02}/file-{:04}.txt", f.root, d, i));
  auto second = f.crawl({f.root});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(f.active(), find_listing(f.root));
  auto third = f.crawl({f.root});  // and the index keeps updating afterwards
  ASSERT_TRUE(third) << third.error().message;
}

TEST(Crawl, SymbolicLinkRootIsWalkedThroughTheLink) {
  Fixture f;
  fs::create_directories(f.dir / "real/sub");
  touch(f.dir / "real/sub/file");
  std::string link = f.dir / "linked-root";
  fs::create_directory_symlink(f.dir / "real", link);
  f.add_source(1, link);
  // Unlike a link met inside a tree, a link given as the root is entered. Its contents are
  // recorded under the link's path, not under the folder it points to.
  ASSERT_TRUE(f.crawl({link}));
  EXPECT_EQ(f.active(), (std::set<std::string>{link, link + "/sub", link + "/sub/file"}));
}

TEST(Crawl, MissingRootsAndUnreadableFoldersAreFailuresNotStops) {
  Fixture f;
  f.add_source(1, f.root);
  f.add_source(2, f.dir / "gone");
  touch(f.root + "/kept");
  // The missing root comes first, so finding the other root's file afterwards proves that the
  // crawl went on past the failure.
  auto crawled = f.crawl({f.dir / "gone", f.root});
  ASSERT_TRUE(crawled) << crawled.error().message;
  EXPECT_EQ(crawled->value_or(""), "1 indexing failures: Search folder unavailable: " + (f.dir / "gone"));
  // The unavailable source is also switched off in its row, besides being named in the summary.
  EXPECT_EQ(f.db.connection.query_int("SELECT enabled FROM source_state WHERE id=2")->value_or(-1), 0);
  EXPECT_TRUE(f.active().contains(f.root + "/kept"));
  // Superseded before it starts: nothing written.
  f.generation = 2;
  auto late = f.crawl({f.root});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Background indexing superseded");
}

// A path the walk cannot examine (too deep for the system to name, or a folder the user may not
// read) and a name that is not UTF-8 cost only themselves: the rest of the root is recorded, the
// undecodable name under its decodable part, and the summary says what was left out.
TEST(Crawl, APathThatCannotBeExaminedOrDecodedLeavesOutOnlyItself) {
  Fixture f;
  f.add_source(1, f.root);
  touch(f.root + "/kept.txt");
  touch(f.root + "/caf\xe9 menu.txt");  // Latin-1, as an old archive names it
  // Folders nested past the longest path the system takes; made one level at a time.
  const std::string long_name(250, 'd');
  // The folders are made relative to an open descriptor because the full path would be refused: 18
  // levels of 250 characters and a slash add 4,518 bytes, above Linux's limit of 4,096. Each
  // single name stays below the 255 bytes that a name may have.
  int at = ::open(f.root.c_str(), O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 18 && at >= 0; ++level) {
    ASSERT_EQ(::mkdirat(at, long_name.c_str(), 0700), 0);
    const int inner = ::openat(at, long_name.c_str(), O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    // The parent is closed once the child is open, so one descriptor is held at a time. A failed
    // open leaves -1 here, which ends the loop and is caught by the assertion after it.
    at = inner;
  }
  ASSERT_GE(at, 0);
  ::close(at);
  const bool may_close_folders = ::geteuid() != 0;  // root reads every folder
  if (may_close_folders) {
    fs::create_directory(f.root + "/closed");
    touch(f.root + "/closed/inside.txt");
    ::chmod((f.root + "/closed").c_str(), 0);
  }
  auto crawled = f.crawl({f.root});
  // The permission is restored before the first assertion, since an early return would otherwise
  // leave a folder whose contents the temporary directory could not remove.
  if (may_close_folders) ::chmod((f.root + "/closed").c_str(), 0700);
  ASSERT_TRUE(crawled) << crawled.error().message;
  ASSERT_TRUE(crawled->has_value());
  // The slash after the first long name makes this match a path below it, not the first level,
  // which is short enough to be recorded.
  EXPECT_NE((*crawled)->find(": " + f.root + "/" + long_name + "/"), std::string::npos) << **crawled;
  if (may_close_folders) { EXPECT_NE((*crawled)->find(f.root + "/closed: "), std::string::npos) << **crawled; }
  const auto active = f.active();
  EXPECT_TRUE(active.contains(f.root + "/kept.txt"));
  EXPECT_TRUE(active.contains(f.root + "/" + long_name));
  // The single byte that is not valid UTF-8 becomes one replacement character, and the rest of the
  // name stays readable.
  EXPECT_TRUE(active.contains(f.root + "/caf\uFFFD menu.txt"));
}

// In byte order '-' comes before '/', so a/b-c sorts between a/b and a/b/x. A retirement that took
// the whole text range from a/b to its last descendant would catch the sibling too, which is what
// the two folder names test.
TEST(Crawl, RetirementRangeStopsAtSiblingsAndExclusionsAreSkipped) {
  Fixture f;
  f.add_source(1, f.dir.path());
  fs::create_directories(f.dir / "a/b");
  fs::create_directories(f.dir / "a/b-c");
  touch(f.dir / "a/b/x");
  touch(f.dir / "a/b-c/y");
  touch(f.dir / "a/b/skip.tmp");
  ASSERT_TRUE(f.crawl({f.dir / "a"}, true, {.ignored_patterns = {"*.tmp"}}));
  // Checked before the second crawl, which is given no ignore patterns.
  EXPECT_FALSE(f.active().contains(f.dir / "a/b/skip.tmp"));
  fs::remove(f.dir / "a/b/x");
  fs::remove(f.dir / "a/b-c/y");
  // Both files are gone from the disk, but this crawl covers only a/b, so it may retire x and has
  // no say over y.
  ASSERT_TRUE(f.crawl({f.dir / "a/b"}));
  auto active = f.active();
  EXPECT_FALSE(active.contains(f.dir / "a/b/x"));
  EXPECT_TRUE(active.contains(f.dir / "a/b-c/y"));  // outside the crawled root: left alone
}

TEST(Crawl, TheProgramsOwnFoldersInsideARootAreNotRecordedAndEarlierRecordsRetire) {
  Fixture f;
  // The three variables place the home, cache and data folders inside the crawled root. Each guard
  // lasts to the end of its scope, so they must stay alive through both crawls.
  testing::ScopedEnv home("HOME", f.root);
  testing::ScopedEnv cache("XDG_CACHE_HOME", f.root + "/cache");
  testing::ScopedEnv data("XDG_DATA_HOME", f.root + "/data");
  f.add_source(1, f.root);
  fs::create_directories(f.root + "/cache/halvo");
  fs::create_directories(f.root + "/cache/other");
  fs::create_directories(f.root + "/data/Halvo GLAZE Development/Recovery");
  fs::create_directories(f.root + "/docs");
  touch(f.root + "/cache/halvo/object-catalogue.sqlite-wal");
  touch(f.root + "/cache/other/kept");
  touch(f.root + "/data/Halvo GLAZE Development/Recovery/retained-state.json");
  touch(f.root + "/docs/a.md");
  {
    // A catalogue made before: the cache folder was an ordinary one then.
    testing::ScopedEnv unset("XDG_CACHE_HOME", std::nullopt);
    // With XDG_CACHE_HOME unset the cache location falls back to .cache in the home folder, so
    // root/cache/halvo is crawled like any other folder. When the block ends the variable is back,
    // and the next crawl has to retire what this one recorded.
    ASSERT_TRUE(f.crawl({f.root}));
    ASSERT_TRUE(f.active().contains(f.root + "/cache/halvo/object-catalogue.sqlite-wal"));
  }
  ASSERT_TRUE(f.crawl({f.root}));
  auto active = f.active();
  EXPECT_TRUE(active.contains(f.root + "/docs/a.md"));
  // Only the program's own subfolder is left out; its neighbour in the same cache folder stays
  // recorded.
  EXPECT_TRUE(active.contains(f.root + "/cache/other/kept"));
  for (const auto& path : active) {
    EXPECT_FALSE(path.starts_with(f.root + "/cache/halvo")) << path;
    EXPECT_FALSE(path.starts_with(f.root + "/data/Halvo GLAZE Development")) << path;
  }
}

TEST(Crawl, AfterRandomFileOperationsTheCatalogueEqualsTheFindListing) {
  Fixture f;
  f.add_source(1, f.root);
  // The fixed seed repeats the same sequence of choices on each run, so a reported operation
  // number can be reached again.
  std::mt19937 random(47);
  std::vector<std::string> dirs{f.root};
  std::vector<std::string> files;
  for (int op = 1; op <= 10000; ++op) {
    // The operation number makes each name unique, so a create or a move does not land on an
    // existing entry.
    std::string name = "n" + std::to_string(op);
    switch (random() % 6) {
      case 0: {
        std::string d = dirs[random() % dirs.size()] + "/" + name;
        fs::create_directory(d);
        dirs.push_back(d);
        break;
      }
      case 1:
      // Two of the six choices create a file against one that removes one, so the tree grows over
      // the run.
      case 2: {
        std::string file = dirs[random() % dirs.size()] + "/" + name + (random() % 2 ? ".md" : "");
        touch(file);
        files.push_back(file);
        break;
      }
      case 3:
        if (!files.empty()) {
          std::size_t i = random() % files.size();
          fs::remove(files[i]);
          files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 4:
        if (!files.empty()) {
          std::size_t i = random() % files.size();
          std::string to = dirs[random() % dirs.size()] + "/" + name;
          if (fs::exists(fs::path(to).parent_path())) {
            fs::rename(files[i], to);
            files[i] = to;
          }
        }
        break;
      case 5:
        if (dirs.size() > 1 && random() % 8 == 0) {
          // Index 0 is the root, which must survive, so the choice starts at 1. The one-in-eight
          // draw keeps whole-folder removals rare enough for a deep tree to form.
          std::size_t i = 1 + random() % (dirs.size() - 1);
          std::string gone = dirs[i];
          fs::remove_all(gone);
          // The slash keeps siblings apart: removing n1 must drop n1/n7 from the lists but keep
          // n10. Entries left behind for deleted paths would make later operations work on folders
          // and files that are gone.
          std::erase_if(dirs, [&](const std::string& d) { return d == gone || d.starts_with(gone + "/"); });
          std::erase_if(files, [&](const std::string& p) { return p.starts_with(gone + "/"); });
        }
        break;
    }
    // Crawling every 2,500 operations gives four comparisons, each over a large mix of creations,
    // moves and removals, in which a new file may also have taken the inode of a removed one.
    if (op % 2500 == 0) {
      ASSERT_TRUE(f.crawl({f.root})) << op;
      ASSERT_EQ(f.active(), find_listing(f.root)) << "after " << op << " operations";
    }
  }
}

TEST(Crawl, FailureListsAndArtifactsKeepTheirBounds) {
  FailureList failures;
  for (int i = 0; i < 40; ++i) failures.push("failure " + std::to_string(i));
  // The first 32 messages are kept while the count goes on, so the summary can say 40 in all and
  // 40 - 32 = 8 additional.
  EXPECT_EQ(failures.messages().size(), 32u);
  EXPECT_TRUE(failures.summary().starts_with("40 indexing failures: failure 0; failure 1;"));
  EXPECT_TRUE(failures.summary().ends_with("failure 31; 8 additional failures"));
  FailureList big;
  big.push(std::string(3000, 'a') + "é");
  // The bound on one message is in bytes: 3,000 letters and a two-byte character are cut to 2,048.
  EXPECT_EQ(big.messages()[0].size(), 2048u);

  // `files` names exact paths, where a trailing slash makes no difference. A pending prefix must
  // be followed by two numbers joined by a hyphen, with a suffix such as .new or .strings allowed.
  CatalogueArtifacts artifacts{.files = {"/d/object-catalogue.sqlite"}, .pending_prefixes = {"/d/object-catalogue.names.pending-"}};
  for (const char* yes : {"/d/object-catalogue.sqlite/", "/d/object-catalogue.names.pending-12-99",
                          "/d/object-catalogue.names.pending-+1-2.new", "/d/object-catalogue.names.pending-1-2.strings"})
    EXPECT_TRUE(is_catalogue_artifact(artifacts, yes)) << yes;
  // A crawl over the catalogue's own folder leaves its files out.
  auto own = catalogue_artifacts("/d/object-catalogue.sqlite");
  for (const char* yes : {"/d/object-catalogue.sqlite-wal", "/d/object-catalogue.priority", "/d/object-catalogue.apps.new",
                          "/d/object-catalogue.overlay.strings", "/d/object-catalogue.names.pending-7-8"})
    EXPECT_TRUE(is_catalogue_artifact(own, yes)) << yes;
  // Sharing the catalogue's stem is not enough: a document beside the database is still recorded.
  EXPECT_FALSE(is_catalogue_artifact(own, "/d/object-catalogue.md"));
  // In order: a first part that is not a number, another folder, a number one past the 32-bit
  // maximum of 4,294,967,295, and a name without the pending part.
  for (const char* no : {"/d/object-catalogue.names.pending-x-2", "/e/object-catalogue.names.pending-1-2",
                         "/d/object-catalogue.names.pending-4294967296-1", "/d/object-catalogue.names"})
    EXPECT_FALSE(is_catalogue_artifact(artifacts, no)) << no;
}

}  // namespace crawl_test
}  // namespace
}  // namespace halvo::catalogue::service

namespace halvo::catalogue::service {
namespace {
namespace crawl_test {

TEST(Deactivation, SubtreeWithOrWithoutTrailingSlashAndItsObjects) {
  struct Case {
    const char* folder;
    std::set<std::string> inactive;
  };
  // Notes.txt and Notes2 sort just before and just after the paths under Notes/, so they catch a
  // range that is too wide at either end. The root folder is the case where adding a slash to the
  // folder would give a double one.
  const Case cases[] = {
      {"/home/u/Notes/", {"/home/u/Notes", "/home/u/Notes/a.md", "/home/u/Notes/sub/b.md"}},
      {"/home/u/Notes", {"/home/u/Notes", "/home/u/Notes/a.md", "/home/u/Notes/sub/b.md"}},
      {"/", {"/home/u/Notes", "/home/u/Notes/a.md", "/home/u/Notes/sub/b.md", "/home/u/Notes2", "/home/u/Notes.txt",
             "/elsewhere/a-link.md"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto db = schema::open_and_migrate(dir / "object-catalogue.sqlite");
    ASSERT_TRUE(db);
    auto& conn = db->connection;
    ASSERT_TRUE(conn.run("INSERT INTO source_state(id,root) VALUES(1,'/')"));
    std::int64_t id = 0;
    for (const char* path : {"/home/u/Notes", "/home/u/Notes/a.md", "/home/u/Notes/sub/b.md", "/home/u/Notes2",
                             "/home/u/Notes.txt", "/elsewhere/a-link.md"}) {
      ++id;
      // The sixth path reuses object 2, which a.md already has, so no sixth object is inserted.
      std::int64_t object = std::string(path) == "/elsewhere/a-link.md" ? 2 : id;  // object 2 lives in two places
      if (object == id) { ASSERT_TRUE(conn.run("INSERT INTO objects VALUES(?1,1,?2,'n',0,0,NULL,'r',0)", {id, std::string(path)})); }
      ASSERT_TRUE(conn.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {object, std::string(path)}));
    }
    ASSERT_TRUE(content::deactivate_subtree(conn, c.folder));
    std::set<std::string> inactive;
    auto rows = conn.query("SELECT path FROM locations WHERE active=0");
    ASSERT_TRUE(rows);
    for (auto& r : *rows) inactive.insert(std::get<std::string>(r[0]));
    EXPECT_EQ(inactive, c.inactive) << c.folder;
    bool everything = std::string(c.folder) == "/";
    // While the link's location is active, object 2 must live on although a.md is retired. Only
    // the "/" case retires both of its locations and with them the object.
    EXPECT_EQ(conn.query_int("SELECT deleted FROM objects WHERE id=2")->value_or(-1), everything ? 1 : 0) << c.folder;
    EXPECT_EQ(conn.query_int("SELECT deleted FROM objects WHERE id=1")->value_or(-1), 1) << c.folder;
  }
  std::atomic<bool> cancel = false;
  // Without a flag there is nothing to cancel, so a null pointer counts as not interrupted, like a
  // flag that is still false.
  EXPECT_TRUE(interrupted_error(nullptr));
  EXPECT_TRUE(interrupted_error(&cancel));
  cancel = true;
  EXPECT_EQ(interrupted_error(&cancel).error().message, "Query interrupted by cancellation");
}

TEST(ObservationBatch, ObservesRetiresAndKeepsGoingPastAnUnreadablePath) {
  Fixture f;
  f.add_source(1, f.root);
  fs::create_directories(f.root + "/folder/inner");
  touch(f.root + "/folder/inner/file");
  touch(f.root + "/kept");
  touch(f.root + "/gone");
  ASSERT_TRUE(f.crawl({f.root}));
  // Read while the location is still active; after the batch the path would answer -1.
  std::int64_t inner_file = f.object_at(f.root + "/folder/inner/file");
  // New entries first, so none of them takes an inode of a removed one (identity is the inode).
  touch(f.root + "/new");
  fs::create_directory(f.root + "/fresh");
  touch(f.root + "/fresh/x");
  fs::remove_all(f.root + "/folder");
  fs::remove(f.root + "/gone");
  fs::create_directory_symlink("loop", f.root + "/loop");  // lstat below it fails with ELOOP
  WriterContext context{f.db.connection, f.db_path, std::nullopt};
  Configuration configuration{.roots = {f.root}};
  // The list is unsorted and mixes new, removed and unreadable paths with one that is not valid
  // UTF-8. The 1 is the generation that the batch runs under, compared with the live counter.
  auto outcome = apply_observations(context, configuration,
                                    {f.root + "/new", f.root + "/loop/x/y", f.root + "/gone", f.root + "/folder",
                                     f.root + "/fresh", f.root + "/fresh/x", "\xff/bad"},
                                    1, f.generation, [] { return throttle::IndexingPressure{}; });
  ASSERT_TRUE(outcome) << outcome.error().message;
  // Changed paths come back in byte order. The one that is not valid UTF-8 appears neither here
  // nor among the skipped ones, and the vanished folder is reported as one path, without its
  // contents.
  EXPECT_EQ(outcome->changed, (std::vector<std::string>{f.root + "/folder", f.root + "/fresh", f.root + "/fresh/x",
                                                         f.root + "/gone", f.root + "/new"}));
  ASSERT_EQ(outcome->skipped.size(), 1u);
  EXPECT_TRUE(outcome->skipped[0].starts_with(f.root + "/loop/x/y: ")) << outcome->skipped[0];
  auto active = f.active();
  EXPECT_TRUE(active.contains(f.root + "/new"));
  EXPECT_TRUE(active.contains(f.root + "/fresh/x"));
  EXPECT_FALSE(active.contains(f.root + "/gone"));
  EXPECT_FALSE(active.contains(f.root + "/folder/inner"));
  // The vanished folder's objects are retired too.
  EXPECT_EQ(f.db.connection.query_int("SELECT deleted FROM objects WHERE id=?1", {inner_file})->value_or(-1), 1);
  EXPECT_GT(f.db.connection.query_int("SELECT count(*) FROM names_replay")->value_or(0), 3);

  // The counter now differs from the batch's generation of 1, so the whole call fails instead of
  // skipping the path, and the file stays unrecorded.
  f.generation = 9;
  touch(f.root + "/later");
  auto late = apply_observations(context, configuration, {f.root + "/later"}, 1, f.generation,
                                 [] { return throttle::IndexingPressure{}; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Index refresh superseded");
  EXPECT_FALSE(f.active().contains(f.root + "/later"));
}

}  // namespace crawl_test
}  // namespace
}  // namespace halvo::catalogue::service


namespace halvo::catalogue::service {
namespace {
namespace crawl_test {

TEST(NamesEvents, ChangesBecomeOverlaysUntilTooLargeThenARebuild) {
  Fixture f;
  f.add_source(1, f.root);
  fs::create_directories(f.root + "/a/b/c");
  for (int i = 0; i < 20; ++i) touch(f.root + "/a/b/c/f" + std::to_string(i));
  ASSERT_TRUE(f.crawl({f.root}));
  WriterContext context{f.db.connection, f.db_path, std::nullopt};
  NamesState state;
  state.configuration.roots = {f.root};
  std::string names = f.dir / "db/object-catalogue.names";
  int builds = 0;
  // Does the helper's part inside the test: it writes a snapshot from the same connection to a
  // pending file and replies with its path and size. The call count shows which changes needed a
  // full rebuild.
  NamesBuilder builder = [&](const std::string& database, const Configuration& configuration, std::uint64_t generation,
                             const std::atomic<std::uint64_t>&) -> Result<HelperReply> {
    ++builds;
    EXPECT_TRUE(configuration.rebuild_only);
    std::string pending = database + ".pending-build";
    auto built = snapshot::build_names_snapshot(context.db, database, pending, generation, std::nullopt);
    if (!built) return fail(built.error().message);
    return HelperReply{.generation = generation, .snapshot_path = pending, .count = built->locations,
                       .snapshot_bytes = built->bytes, .event_epoch = 1000};
  };
  ASSERT_TRUE(apply_names_events(context, 1, f.generation, state, names,
                                 {f.root + "/a/b", f.root + "/a/b/c", f.root + "/a/b"}, std::nullopt, builder));
  ASSERT_EQ(state.overlays.size(), 1u);
  // The repeated path and the one below a/b are folded into a/b, which covers them both; the
  // replay log accordingly gets a single row.
  EXPECT_EQ(state.overlays[0].paths, std::vector<std::string>{f.root + "/a/b"});
  EXPECT_EQ(state.epoch, 1u);
  EXPECT_FALSE(fs::exists(f.dir / "db/object-catalogue.overlay"));  // open snapshot kept, file removed
  EXPECT_EQ(f.db.connection.query_int("SELECT count(*) FROM names_replay")->value_or(0), 1);
  // A later change covering the first overlay's paths replaces it.
  ASSERT_TRUE(apply_names_events(context, 1, f.generation, state, names, {f.root + "/a"}, std::nullopt, builder));
  ASSERT_EQ(state.overlays.size(), 1u);
  EXPECT_EQ(state.overlays[0].paths, std::vector<std::string>{f.root + "/a"});

  // More names than an overlay holds: one full rebuild installs a new base.
  for (int i = 0; i < 8200; ++i) touch(f.root + "/a/many" + std::to_string(i));
  // The new files must be in the catalogue first, because the overlay is made from its rows and
  // not from the disk.
  ASSERT_TRUE(f.crawl({f.root}));
  ASSERT_TRUE(apply_names_events(context, 1, f.generation, state, names, {f.root + "/a"}, std::nullopt, builder));
  // Still 1 after three calls, so the two small changes were handled without the builder.
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(state.overlays.empty());
  ASSERT_TRUE(state.base_snapshot);
  // The crawl recorded 8,224 locations: the new files, the root, a, b, c and the first 20 files.
  // The new base covers them all, so the overlays and replay rows are no longer needed.
  EXPECT_GT(state.base_snapshot->location_count(), 8200u);
  EXPECT_TRUE(fs::exists(names));
  EXPECT_EQ(f.db.connection.query_int("SELECT count(*) FROM names_replay")->value_or(-1), 0);

  // A superseded rebuild leaves everything as it was and removes its file.
  std::uint64_t epoch = state.epoch;
  // Raises the generation only after the snapshot has been written, so the caller finds itself
  // superseded with a finished file in hand, which it must delete instead of installing.
  NamesBuilder late = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                          const std::atomic<std::uint64_t>& current) {
    auto reply = builder(database, c, g, current);
    f.generation = 2;
    return reply;
  };
  EXPECT_FALSE(replay_names(context, 1, f.generation, state, names, std::nullopt, late));
  EXPECT_EQ(state.epoch, epoch);
  EXPECT_FALSE(fs::exists(f.db_path + ".pending-build"));
}

// The log's bound follows every writer: rows this connection adds or deletes by any statement
// and rows another connection commits or deletes between two recorded paths.
TEST(NamesReplay, BoundFollowsThisAndOtherConnections) {
  Fixture f;
  WriterContext context{f.db.connection, f.db_path, std::nullopt};
  auto other = schema::open_and_migrate(f.db_path);
  ASSERT_TRUE(other) << other.error().message;
  // Answers -1 when the row is missing, which keeps the comparison below from passing on an absent
  // counter.
  auto replay_revision = [&] {
    return f.db.connection.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-replay'")
        ->value_or(-1);
  };
  auto kept = [&](const std::string& path) {
    return f.db.connection.query_int("SELECT count(*) FROM names_replay WHERE path=?1", {path})->value_or(-1) == 1;
  };
  ASSERT_TRUE(record_names_replay(context, "/first", 1));
  ASSERT_TRUE(kept("/first"));
  // Another connection fills the log to its row bound: the next path is over it.
  ASSERT_TRUE(other->connection.exec_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8191) "
      "INSERT INTO names_replay SELECT '/other/'||i,1 FROM n"));
  // The log now holds 8,191 rows from the other connection and /first, 8,192 together. A count
  // kept only from this connection's own inserts would still say 1 and let the next path in.
  std::int64_t before = replay_revision();
  ASSERT_TRUE(record_names_replay(context, "/over", 2));
  EXPECT_FALSE(kept("/over"));
  // A full log is not an error: the call succeeds, the path is left out, and the revision rises by
  // one as the trace of it.
  EXPECT_EQ(replay_revision(), before + 1);
  // It empties the log again: room for paths once more.
  ASSERT_TRUE(other->connection.exec_batch("DELETE FROM names_replay"));
  ASSERT_TRUE(record_names_replay(context, "/after", 3));
  EXPECT_TRUE(kept("/after"));
  // This connection's own statements: long paths past the byte bound, then a delete.
  std::string long_path = "/" + std::string(4000, 'p');
  // With /after the log holds 524 rows and 2,093,988 path bytes, far from the row bound. The next
  // path adds 4,002 bytes and makes 2,097,990, just past 2 MiB (2,097,152), so it is the bytes
  // that refuse it.
  for (int i = 0; i < 523; ++i) ASSERT_TRUE(record_names_replay(context, long_path + std::to_string(i), 4));
  EXPECT_TRUE(kept(long_path + "522"));
  ASSERT_TRUE(record_names_replay(context, long_path + "x", 5));
  EXPECT_FALSE(kept(long_path + "x"));
  // Each stored row has cursor 3 or 4, so this empties the log through an ordinary statement. The
  // next path fits only if the tracked size also follows such deletes.
  ASSERT_TRUE(f.db.connection.run("DELETE FROM names_replay WHERE event_cursor<=?1", {std::int64_t{4}}));
  ASSERT_TRUE(record_names_replay(context, long_path + "y", 6));
  EXPECT_TRUE(kept(long_path + "y"));
}

}  // namespace crawl_test
}  // namespace
}  // namespace halvo::catalogue::service

namespace halvo::catalogue {
namespace {
namespace crawl_test {

TEST(SourceErrorSummary, FirstThirtyTwoSourcesAndEightThousandCharacters) {
  halvo::testing::TempDir dir;
  auto db = schema::open_and_migrate(dir / "object-catalogue.sqlite");
  ASSERT_TRUE(db);
  auto& c = db->connection;
  // With no errors recorded the call succeeds and holds none, rather than an empty text.
  EXPECT_EQ(*source_error_summary(c), std::nullopt);
  for (int id = 1; id <= 40; ++id)
    ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled,last_error) VALUES(?1,?2,1,?3)",
                      {std::int64_t{id}, "/r" + std::to_string(id), std::string(300, 'a') + "é" + std::to_string(id)}));
  auto summary = source_error_summary(c);
  ASSERT_TRUE(summary && *summary);
  // The accented letter takes two bytes but counts as one character, so this check fails if the
  // text is cut by bytes.
  EXPECT_EQ(utf8_char_count(**summary), 8192u);  // 32 texts of 304 characters and "; " exceed it
  EXPECT_TRUE((*summary)->starts_with(std::string(300, 'a') + "é1; "));
  EXPECT_EQ((*summary)->find("é33"), std::string::npos);
}

}  // namespace crawl_test
}  // namespace
}  // namespace halvo::catalogue
