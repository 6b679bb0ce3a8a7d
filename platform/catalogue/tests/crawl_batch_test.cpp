// The set-wise recording of a root's first crawl against the per-path observation: both crawl
// one generated tree into their own catalogue, and the catalogues' dumps must be equal.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::service {
namespace {
namespace crawl_batch_test {

using halvo::testing::TempDir;
namespace fs = std::filesystem;

constexpr int kTreeEntries = 20000;

void touch(const std::string& path, std::string_view text = "") {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Folders three deep, files of every facet, dotfiles and dot-folders, links to files, to
// folders and to nothing, hard links within a folder and across folders, names that are not
// UTF-8, and two names that differ only in undecodable bytes (one recorded text). Returns how
// many locations the crawl records: the root and every entry outside hidden names, the two
// clashing names as one.
int make_tree(const std::string& root) {
  int entries = 0, recorded = 1;
  bool hidden = false;
  auto count = [&](bool hidden_name = false) {
    ++entries;
    if (!hidden && !hidden_name) ++recorded;
  };
  std::vector<std::string> folders{root};
  for (int top = 0; entries < kTreeEntries; ++top) {
    std::string a = root + "/area " + std::to_string(top);
    fs::create_directory(a);
    count();
    folders.push_back(a);
    for (int mid = 0; mid < 6 && entries < kTreeEntries; ++mid) {
      std::string b = a + (mid == 0 ? "/.hidden" : "/part" + std::to_string(mid));
      fs::create_directory(b);
      hidden = false;
      count(mid == 0);
      hidden = mid == 0;
      folders.push_back(b);
      for (int i = 0; i < 40 && entries < kTreeEntries; ++i) {
        std::string base = b + "/";
        switch (i % 10) {
          case 0: touch(base + "Plan " + std::to_string(i) + ".MD", "plan"); break;
          case 1: touch(base + "." + std::to_string(i) + "rc"); break;
          case 2: touch(base + "caf\xe9 " + std::to_string(i) + ".txt", "menu"); break;
          case 3: EXPECT_EQ(::symlink(("Plan " + std::to_string(i - 3) + ".MD").c_str(), (base + "link " + std::to_string(i)).c_str()), 0); break;
          case 4: EXPECT_EQ(::symlink(a.c_str(), (base + "up " + std::to_string(i)).c_str()), 0); break;
          case 5: EXPECT_EQ(::symlink("nowhere", (base + "dangling " + std::to_string(i)).c_str()), 0); break;
          case 6: EXPECT_EQ(::link((base + "Plan " + std::to_string(i - 6) + ".MD").c_str(), (base + "same " + std::to_string(i) + ".pdf").c_str()), 0); break;
          case 7: fs::create_directory(base + "empty " + std::to_string(i)); break;
          case 8: touch(base + "data_" + std::to_string(i) + "\x80\xff.bin", "x"); break;
          default: touch(base + "report-" + std::to_string(i) + ".docx", "doc"); break;
        }
        count(i % 10 == 1);
      }
    }
    hidden = false;
    // A hard link to a file of the first area, which an earlier batch already holds.
    if (top == 40 && entries < kTreeEntries) {
      EXPECT_EQ(::link((root + "/area 0/part1/Plan 0.MD").c_str(),
                       (a + "/earlier.md").c_str()),
                0);
      count();
    }
    if (top == 3 && entries + 2 <= kTreeEntries) {
      touch(a + "/clash \xfe");
      touch(a + "/clash \xff");
      entries += 2;
      ++recorded;
    }
  }
  EXPECT_EQ(entries, kTreeEntries);
  return recorded;
}

struct Mode {
  const char* name;
  bool record_names_events;
  std::optional<std::int64_t> crawl_cursor;
};

// The catalogue's rows as text, one line per row, in byte order; the crawl stamp and the batch
// revisions, which differ from run to run, are reduced to whether they were set.
std::vector<std::string> crawl_and_dump(const std::string& root, const std::string& db_path, const Mode& mode,
                                        bool set_wise) {
  auto opened = schema::open_and_migrate(db_path);
  EXPECT_TRUE(opened) << opened.error().message;
  if (!opened) return {};
  Connection& db = opened->connection;
  EXPECT_TRUE(db.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root}));
  std::atomic<std::uint64_t> generation{1};
  WriterContext context{db, db_path, mode.crawl_cursor};
  CrawlRequest request{.configuration = {.roots = {root}},
                       .roots = {root},
                       .generation = 1,
                       .current_generation = &generation,
                       .record_names_events = mode.record_names_events,
                       .report_failures = true,
                       .set_wise = set_wise,
                       .sample = [] { return throttle::IndexingPressure{}; }};
  auto crawled = crawl_sources(context, request);
  EXPECT_TRUE(crawled) << crawled.error().message;
  if (crawled) { EXPECT_FALSE(crawled->has_value()) << **crawled; }
  EXPECT_EQ(db.query_int("SELECT count(DISTINCT generation) FROM locations")->value_or(0), 1);
  EXPECT_TRUE(db.exec_batch(
      "UPDATE locations SET generation=0,event_cursor=event_cursor>0; UPDATE names_replay SET event_cursor=event_cursor>0; "
      "UPDATE catalogue_revisions SET revision=revision>0 WHERE domain='names-event';"));
  opened->connection.close();
  auto dumped = halvo::run_child({.program = "sqlite3", .args = {db_path, ".dump"}}, "",
                                 {.deadline = std::chrono::minutes(2), .max_output_bytes = 256u << 20});
  EXPECT_TRUE(dumped && dumped->exit.success() && !dumped->output_truncated);
  if (!dumped) return {};
  std::vector<std::string> lines;
  std::istringstream in(dumped->standard_output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(FirstCrawl, SetWiseAndPerPathLeaveEqualCatalogues) {
  TempDir dir;
  const std::string root = dir / "tree";
  fs::create_directory(root);
  const int recorded = make_tree(root);
  // As the catalogue owner helper crawls (behind a names-event cursor, no events) and as the
  // writer's observation batch crawls a new folder (each batch numbered).
  for (const Mode& mode : {Mode{"helper", false, 0}, Mode{"observation batch", true, std::nullopt}}) {
    SCOPED_TRACE(mode.name);
    fs::create_directories(dir / mode.name);
    auto set_wise = crawl_and_dump(root, dir / (std::string(mode.name) + "/set-wise.sqlite"), mode, true);
    auto per_path = crawl_and_dump(root, dir / (std::string(mode.name) + "/per-path.sqlite"), mode, false);
    ASSERT_EQ(std::count_if(per_path.begin(), per_path.end(),
                            [](const std::string& l) { return l.starts_with("INSERT INTO locations "); }),
              recorded);
    ASSERT_EQ(set_wise.size(), per_path.size());
    for (std::size_t i = 0; i < per_path.size(); ++i) ASSERT_EQ(set_wise[i], per_path[i]) << "line " << i;
  }
}

}  // namespace crawl_batch_test
}  // namespace
}  // namespace halvo::catalogue::service
