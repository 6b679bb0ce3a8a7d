#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/catalogue/sqlite.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace gathered_log_test {

using halvo::testing::TempDir;

struct Totals {
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  bool operator==(const Totals&) const = default;
  friend void PrintTo(const Totals& t, std::ostream* out) { *out << t.rows << " rows of " << t.bytes << " bytes"; }
};

Totals totals_of(Connection& db) {
  auto rows = db.query("SELECT count(*),coalesce(sum(length(v)),0) FROM t");
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
  if (!rows || rows->empty()) return {-1, -1};
  return {std::get<std::int64_t>((*rows)[0][0]), std::get<std::int64_t>((*rows)[0][1])};
}

// The database and its log as the disk holds them now, as a crash would leave them: opening
// the copy recovers from the log alone, without anything the writer still holds in memory.
Totals totals_of_copy_on_disk(const std::string& path, const std::string& copy) {
  namespace fs = std::filesystem;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(path + "-wal", copy + "-wal", fs::copy_options::overwrite_existing);
  fs::remove(copy + "-shm");
  auto db = Connection::open(copy, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(db) << (db ? "" : db.error().message);
  if (!db) return {-1, -1};
  auto check = db->query("PRAGMA integrity_check");
  EXPECT_TRUE(check && !check->empty() && std::get<std::string>((*check)[0][0]) == "ok");
  return totals_of(*db);
}

// A writer's commits of every size, also ones whose pages spill from the cache before the
// commit and ones rolled back after spilling, are in the log on disk and seen by a reader as
// soon as the commit returns.
TEST(GatheredLog, EveryCommitIsInTheLogOnDiskWhenItReturns) {
  TempDir dir;
  const std::string path = dir / "log.sqlite";
  auto writer = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer) << writer.error().message;
  // No automatic checkpoint, so every commit stays in the log; a small cache, so large
  // transactions write pages to the log before they commit.
  ASSERT_TRUE(writer->exec_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0; "
                                 "PRAGMA cache_size=-64; CREATE TABLE t(id INTEGER PRIMARY KEY,v BLOB);"));
  auto reader = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader) << reader.error().message;

  struct Case {
    const char* label;
    int rows;
    int bytes_per_row;
    bool commit;
    bool checkpoint_first = false;  // the log starts over and its header is written again
    bool rewrite_last = false;      // the last row is written again before the commit
  };
  const Case cases[] = {
      {"one small row", 1, 10, true},
      {"more than one write's worth of pages", 40, 8000, true},
      {"pages spilled from the cache before the commit", 600, 4000, true},
      {"spilled pages rolled back", 600, 4000, false},
      {"one row after the log started over", 1, 10, true, true},
      {"a page changed twice in one transaction", 2, 3000, true, false, true},
  };
  Totals expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.checkpoint_first) {
      ASSERT_TRUE(writer->exec_batch("PRAGMA wal_checkpoint(RESTART)"));
    }
    ASSERT_TRUE(writer->exec_batch("BEGIN IMMEDIATE"));
    for (int i = 0; i < c.rows; ++i)
      ASSERT_TRUE(writer->run("INSERT INTO t(v) VALUES(zeroblob(?1))", {std::int64_t{c.bytes_per_row}}));
    if (c.rewrite_last) {
      ASSERT_TRUE(writer->run("UPDATE t SET v=zeroblob(?1) WHERE id=(SELECT max(id) FROM t)",
                              {std::int64_t{c.bytes_per_row}}));
    }
    ASSERT_TRUE(writer->exec_batch(c.commit ? "COMMIT" : "ROLLBACK"));
    if (c.commit) expected = {expected.rows + c.rows, expected.bytes + std::int64_t{c.rows} * c.bytes_per_row};
    EXPECT_EQ(totals_of(*reader), expected);
    EXPECT_EQ(totals_of(*writer), expected);
    EXPECT_EQ(totals_of_copy_on_disk(path, dir / "copy.sqlite"), expected);
  }
}

}  // namespace gathered_log_test
}  // namespace
}  // namespace halvo::catalogue
