// User tags written into a real catalogue over real files: what is stored, what is refused with
// nothing written, the freshness of the edited record, and an edit that waits behind another
// process's immediate transaction.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/files/catalogue_metadata.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::files {
namespace {
namespace catalogue_metadata_test {

// A scratch catalogue with one source, id 1, whose root is a real folder, so that edits can be
// checked against both the database and the files. Members are destroyed in reverse order, so the
// service and its connection go before the temporary directory that holds the database.
struct IndexedFolder {
  halvo::testing::TempDir dir;
  std::string root = dir / "root";
  std::string db_path = dir / "object-catalogue.sqlite";
  // The running catalogue's source service, with its configuration installed, as tags are written.
  catalogue::sources::SourceService sources;

  IndexedFolder() {
    ::mkdir(root.c_str(), 0700);
    auto writable = catalogue::schema::open_and_migrate(db_path);
    if (!writable) ADD_FAILURE() << writable.error().message;
    sources.database = std::move(*writable);
    // Edits are refused while this is false, which the first test checks by clearing it.
    sources.queue.installed = true;
    (void)db().run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root});
  }
  // The snapshot is passed on as given and not refreshed, so a test can hand in an outdated record
  // on purpose.
  Result<ObjectMetadata> edit(const ObjectMetadata& snapshot, const std::string& tag, bool add,
                              const MetadataCancel& cancel = nullptr) {
    return edit_user_tag(sources, db_path, snapshot, tag, add, cancel);
  }
  catalogue::Connection& db() { return sources.database.connection; }
  // Indexes (or re-indexes) a file with its own revision and identity.
  std::string index(std::int64_t id, const std::string& name, const std::string& bytes = "hello") {
    std::string path = root + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the lstat below
    // sees the final size and time, and the stored revision matches the file.
    std::ofstream(path) << bytes;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    (void)db().run("INSERT OR REPLACE INTO objects VALUES(?1,1,?2,?3,0,?4,NULL,?5,0)",
                   {id, catalogue::retrieval::file_identity(st), name, std::int64_t{st.st_mtim.tv_sec},
                    catalogue::retrieval::file_revision(st)});
    (void)db().run("INSERT OR IGNORE INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {id, path});
    (void)db().run("INSERT OR IGNORE INTO location_sources VALUES(?1,1)", {path});
    return path;
  }
  // Reads the record afresh from the catalogue. A missing one marks the test as failed and yields
  // an empty record, so the caller can carry on.
  ObjectMetadata record(const std::string& path) {
    auto found = catalogue::retrieval::object_metadata(db(), path);
    EXPECT_TRUE(found && !found->objects.empty()) << path;
    return found && !found->objects.empty() ? found->objects.front() : ObjectMetadata{};
  }
  // A failed query and a NULL result both become -1, a value no COUNT can return, so neither
  // passes for an expected count.
  std::int64_t count(const char* sql) { return db().query_int(sql).value_or(std::nullopt).value_or(-1); }
};

// Walks one file through a series of edits; later counts build on the tags stored earlier, so the
// order of the steps matters.
TEST(CatalogueMetadataEdit, TagsAreStoredUntrimmedAndBadOnesWriteNothing) {
  IndexedFolder f;
  const auto a = f.index(1, "a.md");
  auto edited = f.edit(f.record(a), " a ", true);
  ASSERT_TRUE(edited) << edited.error().message;
  ASSERT_EQ(edited->tags.size(), 1u);
  EXPECT_EQ(edited->tags[0].name, " a ");
  EXPECT_EQ(edited->tags[0].provenance, "user");

  // Committed edits are published: the catalogue's writer is woken to look again.
  EXPECT_TRUE(f.sources.wake->receive(std::chrono::milliseconds(0)));

  // 257 characters is one past the longest accepted tag, and the empty tag is the other end; the
  // 256-character tag further down succeeds.
  for (const std::string& tag : {std::string(257, 'x'), std::string()}) {
    auto out = f.edit(f.record(a), tag, true);
    ASSERT_FALSE(out) << tag;
    EXPECT_EQ(out.error().message, kInvalidTag) << tag;
  }
  // Still the single row from the first edit: the refused tags left neither a tag nor a link
  // behind.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM object_tags"), 1);
  EXPECT_TRUE(f.edit(f.record(a), std::string(256, 'y'), true));

  // Without an installed source configuration nothing is written.
  f.sources.queue.installed = false;
  auto uninstalled = f.edit(f.record(a), "early", true);
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error().message, "Owning source configuration must be installed before indexed operations");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM tags WHERE name='early'"), 0);
  f.sources.queue.installed = true;

  // Removing takes only the object's link away.
  auto removed = f.edit(f.record(a), " a ", false);
  ASSERT_TRUE(removed);
  // The 256-character tag is still linked to the object. The tags table keeps two rows, because "
  // a " loses its link but not its own row.
  EXPECT_EQ(removed->tags.size(), 1u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM tags"), 2);

  // A file changed since its record was read, and a superseded selection, are refused.
  const auto stale = f.record(a);
  std::ofstream(a) << "changed and longer";
  auto changed = f.edit(stale, "late", true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "File changed before the metadata operation; refresh first");
  // The flag is already set when the edit starts. The snapshot is the same outdated one as before,
  // yet the answer is now the superseded message, so cancellation wins over the changed file.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto superseded = f.edit(stale, "late", true, cancel);
  ASSERT_FALSE(superseded);
  EXPECT_EQ(superseded.error().message, kEditSuperseded);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM tags WHERE name='late'"), 0);
}

// Uses a separate sqlite3 process, so the edit meets a write lock held by another process and not
// just by another connection in this one.
TEST(CatalogueMetadataEdit, AnEditBehindAnotherProcessAppliesWholeAfterIt) {
  IndexedFolder f;
  const auto a = f.index(1, "a.md");
  const std::string held = f.dir / "held", go = f.dir / "go";
  std::thread other([&] {
    halvo::testing::ProgramOptions options;
    options.args = {f.db_path};
    // BEGIN IMMEDIATE takes the write lock at once. The "held" file is touched only after the
    // insert, so its appearance proves the lock is taken; the loop then keeps the transaction open
    // until "go" exists.
    options.input = "BEGIN IMMEDIATE;\nINSERT INTO tags(name,provenance) VALUES('theirs','other');\n.shell touch " +
                    held + "\n.shell while [ ! -e " + go + " ]; do sleep 0.01; done\nCOMMIT;\n";
    options.deadline = std::chrono::seconds(60);
    auto run = halvo::testing::run_program("sqlite3", options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  });
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::filesystem::exists(held); }, std::chrono::seconds(30)));
  std::atomic<bool> started = false;
  // Starts as a failure, so only a completed edit can satisfy the check after the joins.
  Result<ObjectMetadata> edited = fail("not run");
  std::thread edit([&] {
    // Set just before the edit, so the other process is released only once this thread is running.
    started = true;
    edited = f.edit(f.record(a), "mine", true);
  });
  ASSERT_TRUE(halvo::testing::wait_for([&] { return started.load(); }));
  std::ofstream(go) << "";
  // Joining before `edited` is read makes the thread's write to it visible here.
  edit.join();
  other.join();
  ASSERT_TRUE(edited) << edited.error().message;
  // The object carries only "mine"; "theirs" was inserted without a link to it, yet counts as the
  // second row in tags.
  EXPECT_EQ(edited->tags.size(), 1u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM tags"), 2);
}

}  // namespace catalogue_metadata_test
}  // namespace
}  // namespace halvo::files
